#pragma once
// The splash picture shown by the setup dialog.

#include "platform/image.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using SplashPicture = platform::Image;

// Empty when the bytes are not a picture.
std::optional<SplashPicture> decodeSplash(const uint8_t* bytes, size_t size);
