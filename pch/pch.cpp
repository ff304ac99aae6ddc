// Builds the precompiled headers that the libraries and the test programs
// reuse (pch/CMakeLists.txt, cmake/QuellithPackage.cmake).
