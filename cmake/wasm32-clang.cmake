# Compiling the core for WebAssembly with Debian's clang: freestanding, no C or C++ library,
# no runtime. The module is linked by wasm-ld called directly (wasm/CMakeLists.txt), so that no
# optimiser found on PATH rewrites its bytes.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32)
# Nothing can be linked as a program here: the compiler checks build a library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# No SIMD128: the reference renderers stay scalar, one IEEE operation per step.
set(CMAKE_CXX_FLAGS_INIT "-ffreestanding -nostdlib -fno-exceptions -fno-rtti -mno-simd128")
