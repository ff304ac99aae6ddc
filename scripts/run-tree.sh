# The run command's build tree, shared by scripts/run-one-node.sh (which
# starts the programs from it) and scripts/test.sh (which builds it before
# the tests, so that the test of the run command finds it up to date and a
# change GCC refuses fails there rather than on a new user's machine).
# Source it; run from the project root.

# The five programs the run command starts or links, built in build/ with
# the machine's default compiler (GCC 12 on Debian 12), Release.
build_run_tree() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target share-quellith-apiserver share-quellith-agent \
    share-quellith-scheduler share-quellith-networking qlctl --parallel "$(nproc)"
}
