#pragma once
// The process-wide registries through which scenes hand textures to each other by id. Entries
// are never removed, so a stored texture lives until the process ends.

#include "textures/texture_handles.h"

#include <string>

void setSharedTexture(const std::string& id, const TextureHandle& texture);
void setSharedVolumeTexture(const std::string& id, const VolumeTextureHandle& texture);
void setSharedCubeTexture(const std::string& id, const CubeTextureHandle& texture);

// An unknown id prints "WARNING registerSharedTexture - unknown id: <id>" to standard output
// and answers an empty handle.
TextureHandle getSharedTexture(const std::string& id);
VolumeTextureHandle getSharedVolumeTexture(const std::string& id);
CubeTextureHandle getSharedCubeTexture(const std::string& id);
