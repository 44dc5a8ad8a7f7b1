# ombrix-pack's image code: decoding, scaling and PNG encoding over Debian's
# header-only stb libraries (libstb-dev), and the icon reader on top. Shared
# by the host build (ombrix-pack, the default-icon drawer), the Windows build
# (whose tests check that the same sources give the same icon bytes there)
# and the fuzz harnesses. The stb headers serve every target alike, so they
# are looked up outside a cross-compiling root.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb NO_CMAKE_FIND_ROOT_PATH REQUIRED)

set(packer_dir ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(source_root ${packer_dir}/.. ABSOLUTE)
# A PNG's signature and header, which the resource writer reads as well.
add_library(png_header STATIC ${packer_dir}/png_header.cpp)
target_include_directories(png_header PUBLIC ${source_root})

add_library(image_codecs STATIC ${packer_dir}/stb_image_libraries.c ${packer_dir}/png_encoding.cpp
            ${packer_dir}/png_integrity.cpp ${packer_dir}/jpeg_integrity.cpp)
target_include_directories(image_codecs PUBLIC ${source_root})
target_link_libraries(image_codecs PUBLIC png_header)
target_include_directories(image_codecs SYSTEM PUBLIC ${STB_INCLUDE_DIR})
# The stb implementations (the one C file) without floating-point
# contraction, so that scaling gives the same bytes whether or not the target
# has fused multiply-add; and with signed overflow defined to wrap, as stb's
# JPEG decoder overflows int on damaged files, so that even those decode the
# same everywhere instead of as each optimiser takes undefined behaviour.
target_compile_options(image_codecs PRIVATE "$<$<COMPILE_LANGUAGE:C>:-ffp-contract=off;-fwrapv>")

add_library(icon_images STATIC ${packer_dir}/icon_images.cpp)
target_link_libraries(icon_images PUBLIC image_codecs)
