# AddressSanitizer and UndefinedBehaviorSanitizer, with any report ending the process: the
# flags of the sanitizer build (TWEEQ_SANITIZE, clang or gcc) and of the fuzz targets, which
# take them from here.
set(TWEEQ_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

option(TWEEQ_SANITIZE "Build every program under AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TWEEQ_SANITIZE)
  add_compile_options(${TWEEQ_SANITIZER_FLAGS})
  add_link_options(${TWEEQ_SANITIZER_FLAGS})
endif()
