/*
 * Gives scripts three in-place operations on a texture, and makes textures from HLSL texture
 * shaders kept as files. The script methods pass the texture behind the handle to the
 * processor-side fill, noise and blur, and do nothing for an empty handle. Fill routes the value
 * buffer through a scene function chosen by name. Shader files are read from the working folder,
 * compiled and drawn on the device; any failure ends in one log line and an empty handle.
 */
#include "textures/procedural_script.h"

#include "core/log.h"
#include "core/services.h"
#include "script/types/registrar.h"
#include "script/types/script_containers.h"
#include "script/types/script_device.h"
#include "storage/contained_folder.h"
#include "textures/procedural.h"

#include <angelscript.h>

#include <vector>

namespace tavik::textures {

namespace {

void textureFill(const std::string& scene, const std::string& function, TextureHandle* self) {
    if (!*self)
        return;
    core::Services& services = script::types::scriptServices();
    // The lambda runs inside fillTexture while level 0 is locked, so what the scene function
    // writes into the buffer becomes the texels. With no scene service the values stay 0 and every
    // texel is stored as 0.
    fillTexture(self->get(), [&](int width, int height, float* values) {
        // Four floats per texel, so a 256 x 256 texture hands the script 262144 values.
        VectorN view =
            VectorN::view(values, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        if (services.scenes)
            services.scenes->execSceneFunc2Int1Object(scene, function, width, height, &view);
    });
}

void textureNoise(float scale, float octaves, TextureHandle* self) {
    if (*self)
        noiseTexture(self->get(), scale, octaves);
}

void textureBlur(float horizontal, float vertical, int third, TextureHandle* self) {
    if (*self)
        blurTexture(self->get(), horizontal, vertical, third);
}

} // namespace

void registerProceduralScriptInterface(script::types::Registrar& reg) {
    reg.method("texture", "void fill(string &in,string &in)", asFUNCTION(textureFill));
    reg.method("texture", "void noise(float,float)", asFUNCTION(textureNoise));
    reg.method("texture", "void blur(float,float,int)", asFUNCTION(textureBlur));
}

TextureHandle generateProceduralTextureFromFile(core::Services& services, const std::string& file,
                                                const std::string& entry, int width, int height) {
    std::string error;
    std::vector<uint8_t> bytes;
    const auto report = [&services](const std::string& line) { services.log->write(line); };
    if (storage::workingFolder().read(file, bytes, storage::kMaxResourceBytes, report) !=
        storage::Access::ok) {
        error = file + ": cannot be read";
    } else if (width <= 0 || height <= 0 || !services.device) {
        error = file + ": no texture of " + std::to_string(width) + "x" + std::to_string(height);
    } else {
        const std::string text(bytes.begin(), bytes.end());
        if (IDirect3DTexture9* texture =
                createTextureFromShader(services.device, text, file, entry,
                                        static_cast<UINT>(width), static_cast<UINT>(height), error))
            return TextureHandle::adopt(texture);
    }
    // Every failure path ends here with one line, including a compile or draw error whose text
    // createTextureFromShader put in `error`.
    services.log->write("procedural texture not made: " + error + "\n");
    return TextureHandle();
}

} // namespace tavik::textures
