#pragma once

#include <QtGlobal>

namespace tl {

// Colour words: 24-bit RGB with red in the low byte.
inline constexpr quint32 kColourRed = 255;
inline constexpr quint32 kColourGreen = 32768;
inline constexpr quint32 kColourOlive = 32896;
inline constexpr quint32 kColourBlue = 16711680;

}  // namespace tl
