// The preset definition files, compiled in unchanged with the assembler's .incbin (cheaper than a C array).
#include <cstdint>
#include <span>

#include "viewer/docx_html/docx_shape_geometry.h"

#ifndef ORV_DRAWINGML_DATA_DIR
#error "ORV_DRAWINGML_DATA_DIR names the folder of the DrawingML definition files"
#endif

// The end labels follow the file bytes directly, before the next alignment padding, so end minus
// start is the exact file length. The pushsection and popsection pair returns the assembler to the
// section it was in; without it the compiler's next output would land in this read-only one.
asm(".pushsection .rodata.orv_drawingml,\"a\"\n"
    ".balign 16\n"
    ".hidden orv_preset_shape_definitions\n"
    ".globl orv_preset_shape_definitions\n"
    "orv_preset_shape_definitions:\n"
    ".incbin \"" ORV_DRAWINGML_DATA_DIR "/presetShapeDefinitions.xml\"\n"
    ".hidden orv_preset_shape_definitions_end\n"
    ".globl orv_preset_shape_definitions_end\n"
    "orv_preset_shape_definitions_end:\n"
    ".balign 16\n"
    ".hidden orv_preset_text_warp_definitions\n"
    ".globl orv_preset_text_warp_definitions\n"
    "orv_preset_text_warp_definitions:\n"
    ".incbin \"" ORV_DRAWINGML_DATA_DIR "/presetTextWarpDefinitions.xml\"\n"
    ".hidden orv_preset_text_warp_definitions_end\n"
    ".globl orv_preset_text_warp_definitions_end\n"
    "orv_preset_text_warp_definitions_end:\n"
    ".popsection\n");

extern "C" {
// C linkage keeps the names equal to the assembler labels. They are arrays, not pointers, so that
// the name itself is the address of the file's first byte.
extern const std::uint8_t orv_preset_shape_definitions[];
extern const std::uint8_t orv_preset_shape_definitions_end[];
extern const std::uint8_t orv_preset_text_warp_definitions[];
extern const std::uint8_t orv_preset_text_warp_definitions_end[];
}

namespace orv::viewer {

// The two labels form a begin and end pair; no terminator follows the text.
std::span<const std::uint8_t> DocxShapeGeometry::PresetShapeResource() {
  return {orv_preset_shape_definitions, orv_preset_shape_definitions_end};
}

std::span<const std::uint8_t> DocxShapeGeometry::TextWarpResource() {
  return {orv_preset_text_warp_definitions, orv_preset_text_warp_definitions_end};
}

}  // namespace orv::viewer
