#pragma once
// Where script logging goes: the player's --log destination, stderr by default. Text is written
// exactly as given; callers add their own line ends.

#include <ostream>
#include <string>

namespace tavik::core {

class Log {
public:
    // A null sink restores stderr. The sink must outlive its use.
    void setSink(std::ostream* sink) { sink_ = sink; }
    void write(const std::string& text);

private:
    std::ostream* sink_ = nullptr;
};

} // namespace tavik::core
