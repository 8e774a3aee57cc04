#pragma once
// The player's own line-oriented pass over a scriplet before compilation: assertion macros,
// extern parameter declarations (with import and global sharing) and the @symbol shorthand.

#include "script/scene_parameter.h"

#include <string>
#include <vector>

// Rewrites source in place and appends the declarations found to parameters. On an error the
// source is left unchanged, error receives the message and the result is false.
bool preprocessScriplet(const std::string& sceneName, std::string& source,
                        std::vector<SceneParameter>& parameters, std::string& error);
