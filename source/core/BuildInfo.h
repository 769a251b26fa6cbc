#pragma once

// The product's version and build number come from cmake/BuildInfo.cmake.
namespace kestrune
{

inline constexpr const char* kProductName = "kestrune";
inline constexpr const char* kVersionString = KESTRUNE_VERSION_STRING;
inline constexpr int kBuildNumber = KESTRUNE_BUILD_NUMBER;

} // namespace kestrune
