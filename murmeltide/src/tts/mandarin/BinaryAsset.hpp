#pragma once

// Readers shared by the Mandarin front end's binary asset files: little-endian numbers, no
// header, UTF-8 strings behind length prefixes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "murmeltide/common/FileAccess.hpp"

namespace murmeltide::tts::binary {

// Callers check the bounds first.
std::uint32_t readUInt32(std::string_view bytes, std::size_t at);
std::uint16_t readUInt16(std::string_view bytes, std::size_t at);
float readFloat32(std::string_view bytes, std::size_t at);
void appendUInt32(std::string& out, std::uint32_t v);
void appendFloat32(std::string& out, float v);

bool validUtf8(std::string_view bytes);

// Whether `utf8` is exactly one valid Unicode scalar, and which.
bool singleScalar(std::string_view utf8, char32_t& scalar);

}  // namespace murmeltide::tts::binary
