#include "shell/splash.h"

// Passes the bytes to the platform image decoder and returns its result.
std::optional<SplashPicture> decodeSplash(const uint8_t* bytes, size_t size) {
    return platform::decodeImage(bytes, size);
}
