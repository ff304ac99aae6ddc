// Builds the precompiled header that every test program reuses
// (cmake/QuellithPackage.cmake, quellith_test_build).
