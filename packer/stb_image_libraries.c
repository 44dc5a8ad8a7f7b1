// The one translation unit that holds the implementations of the stb image
// libraries, configured in stb_image_libraries.h. packer/image_code.cmake
// compiles it with floating-point contraction off and signed overflow
// wrapping, so that its results do not depend on the compiler's choices.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "packer/stb_image_libraries.h"
