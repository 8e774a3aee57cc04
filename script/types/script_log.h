#pragma once
// Where script logging goes: the player's --log destination, stderr by default. Text is written
// exactly as given; callers add their own line ends.

#include <ostream>
#include <string>

// A null sink restores stderr. The sink must outlive its use.
void setScriptLog(std::ostream* sink);
void scriptLog(const std::string& text);
