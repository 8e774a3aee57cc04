#pragma once
// Where script logging goes: the player's --log destination, stderr by default. Text is written
// exactly as given; callers add their own line ends.

#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <string>

namespace tavik::core {

class Log {
public:
    // A null sink restores stderr. The sink must outlive its use.
    void setSink(std::ostream* sink) { sink_ = sink; }
    // Makes a file the sink (the player's --log). A failed write is reported once on stderr,
    // naming the file and the reason. False, with the reason in `error`, when it cannot be made.
    bool openFile(const std::string& path, std::string& error);
    void write(const std::string& text);
    // Writes only when the sink is the file of openFile: copies of what went elsewhere.
    void writeToFile(const std::string& text);

    // Notes for demo authors (--diagnostics). Off by default so that a finished demo plays as
    // silently as it always did.
    void setDiagnostics(bool on) { diagnostics_ = on; }
    bool diagnostics() const { return diagnostics_; }
    // Writes "diagnostics: " + text + a line end when diagnostics are on.
    void diagnose(const std::string& text);
    // The same, only the first time for key: a misspelt name met every frame is said once.
    void diagnoseOnce(const std::string& key, const std::string& text);

private:
    std::ostream* sink_ = nullptr;
    std::unique_ptr<std::ofstream> file_;
    std::string fileName_;
    bool writeFailed_ = false;
    bool diagnostics_ = false;
    std::set<std::string> said_;
};

// Warnings the player prints on standard output. They also go to the log when it is a file, so
// the --log file holds everything that went wrong. Process-wide: they come from places that
// hold no log.
void printWarning(const std::string& text);
// The log that receives the copies; null: none.
void setWarningCopy(Log* log);

} // namespace tavik::core
