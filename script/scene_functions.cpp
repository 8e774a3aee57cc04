/*
 * Gives scriplets their scene-control and utility functions: plain functions that
 * registerSceneFunctions hands to the registrar, each under the declaration scripts call it by.
 * The scene functions find their ScriptHost through boundObject, so an engine needs the host bound
 * before any call, which makeEngine does. From the host they reach the timeline, the published
 * scene state, the run state and the log. A name the timeline lacks gets a neutral answer plus a
 * one-time diagnostic. restartScriptRandom reseeds the C library generator that randf and rand
 * draw from.
 */
#include "script/scene_functions.h"

#include "platform/clock.h"
#include "script/script_host.h"
#include "script/types/registrar.h"
#include "script/types/script_memory.h"
#include "storage/zeb_database.h"

#include <angelscript.h>

#include "core/run_state.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using tavik::script::types::boundObject;

ScriptHost& host() {
    return boundObject<ScriptHost>();
}
// May be null; every caller below checks it before asking anything.
ScriptTimeline* timeline() {
    return host().timeline();
}
// The values published before the current callback; the getScene* functions only read them.
ScriptSceneState& sceneState() {
    return host().sceneState();
}
tavik::core::RunState& run() {
    return *host().services().run;
}
void scriptLog(const std::string& text) {
    host().services().log->write(text);
}
// Once per name: a misspelt name asked every frame is worth one line.
void unknownName(const char* what, const std::string& name, const char* answer) {
    // Reports only with diagnostics on. The key joins the kind and the name, so a curve and a path
    // of the same name are each reported once.
    tavik::core::Log& log = *host().services().log;
    if (log.diagnostics())
        log.diagnoseOnce(std::string(what) + "\n" + name, "scene \"" + sceneState().name +
                                                              "\": no " + what + " named \"" +
                                                              name + "\"; " + answer);
}

// snprintf cuts output longer than the 128-byte buffer; 1.5 with "%f" gives "1.500000".
std::string formatted(const char* format, double a) {
    char text[128];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

void logPrint(const std::string& text) {
    scriptLog(text);
}
// Appends the number after a space in %f form: ("speed", 2.5) logs "speed 2.500000".
void logPrint1f(const std::string& text, const float& f) {
    scriptLog(text + formatted(" %f", static_cast<double>(f)));
}
void logPrint1v(const std::string& text, const Vector3& v) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, " %f %f %f", static_cast<double>(v.x),
                  static_cast<double>(v.y), static_cast<double>(v.z));
    scriptLog(text + numbers);
}
// Each of the four rows m.m[r][...] goes on its own line after the text, with single spaces
// between numbers and none before the first.
void logPrint1m(const std::string& text, const Matrix4& m) {
    std::string out = text;
    for (int r = 0; r < 4; ++r) {
        out += "\n";
        for (int c = 0; c < 4; ++c)
            out += formatted(c ? " %f" : "%f", static_cast<double>(m.m[r][c]));
    }
    scriptLog(out);
}

float sceneStart() {
    return sceneState().start;
}
float sceneEnd() {
    return sceneState().end;
}
float sceneProgress() {
    return sceneState().progress;
}
// Seconds on the platform clock as a float, independent of the scene and timeline: 2500 ms gives
// 2.5.
float absoluteTime() {
    return static_cast<float>(platform::milliseconds()) / 1000.0f;
}
Vector3 scenePos() {
    return sceneState().pos;
}
Vector3 sceneScale() {
    return sceneState().scale;
}
Vector3 sceneRot() {
    return sceneState().rot;
}
Vector3 sceneDir() {
    return sceneState().dir;
}
Vector3 sceneUp() {
    return sceneState().up;
}

// Without a timeline, or for an unknown tag, the answer is -1 and the name is reported once.
float timeTag(const std::string& name) {
    float time = -1.0f;
    if (!timeline() || !timeline()->timeTag(name, time)) {
        unknownName("time tag", name, "getTimeTag answers -1");
        return -1.0f;
    }
    return time;
}

// Only raises the run's end flag; the calling script carries on to the end of its callback.
void endDemo() {
    run().endRequested = true;
}

// Without a timeline, the host's own scriplets stand for the known scenes. Each execScene* variant
// checks here first, so a misspelt scene costs one report and no call.
bool sceneExists(const std::string& scene) {
    const bool exists = timeline() ? timeline()->hasScene(scene) : host().hasScriplet(scene);
    if (!exists)
        unknownName("scene", scene, "execSceneFunc does nothing");
    return exists;
}
// The host's execNamed then checks that the function exists and takes no parameters.
void execScene(const std::string& scene, const std::string& function) {
    if (sceneExists(scene))
        host().execSceneFunc(scene, function);
}
void execScene1f(const std::string& scene, const std::string& function, float x) {
    if (sceneExists(scene))
        host().execSceneFunc1Float(scene, function, x);
}
void execScene1f1i(const std::string& scene, const std::string& function, float x, int i) {
    if (sceneExists(scene))
        host().execSceneFunc1Float1Int(scene, function, x, i);
}

// With diagnostics off, the name counts as existing without asking the timeline. Otherwise the
// curve is probed at position 0, and the name is reported once when there is no timeline or the
// probe fails; pathExists does the same for paths.
bool curveExists(const std::string& name) {
    float value = 0.0f;
    if (!host().services().log->diagnostics() ||
        (timeline() && timeline()->curveValueAt(name, 0.0f, value)))
        return true;
    unknownName("curve", name, "its value is 0");
    return false;
}
bool pathExists(const std::string& name) {
    Vector3 out{0, 0, 0};
    if (!host().services().log->diagnostics() ||
        (timeline() && timeline()->pathPositionAt(name, 0.0f, out)))
        return true;
    unknownName("path", name, "its position is (0, 0, 0)");
    return false;
}

// curveExists runs only for its report. The value comes from curveValue, which answers 0 for a
// missing curve, or is 0 without a timeline.
float curveData(const std::string& name) {
    curveExists(name);
    return timeline() ? timeline()->curveValue(name) : 0.0f;
}
// The lookup at the asked position comes first. On failure curveExists probes position 0, so a
// curve that exists but refuses this position is not reported missing. The answer is 0 either way.
float curveDataValue(const std::string& name, float position) {
    float value = 0.0f;
    if (!timeline() || !timeline()->curveValueAt(name, position, value)) {
        curveExists(name);
        return 0.0f;
    }
    return value;
}
Vector3 pathData(const std::string& name) {
    pathExists(name);
    return timeline() ? timeline()->pathValue(name) : Vector3{0, 0, 0};
}
// Same order as curveDataValue: a failed lookup at fraction is reported only when the probe at 0
// also fails, and the answer is the origin.
Vector3 pathDataValue(const std::string& name, float fraction) {
    Vector3 out{0, 0, 0};
    if (!timeline() || !timeline()->pathPositionAt(name, fraction, out)) {
        pathExists(name);
        return {0, 0, 0};
    }
    return out;
}

// 0 and 1 read the run's reduceLOD and pixShaders, 2 and 3 answer 1, and any other index answers
// 0, so engineGetQualitySettings(7) is 0.
int qualitySettings(int which) {
    switch (which) {
    case 0:
        return run().reduceLOD;
    case 1:
        return run().pixShaders;
    case 2:
    case 3:
        return 1;
    default:
        return 0;
    }
}
int qualityReduceLOD() {
    return run().reduceLOD;
}
int qualityPixShaders() {
    return run().pixShaders;
}

// rand() % 10000 spans 0..9999, and dividing by 9999 maps that onto [0, 1] with both ends
// reachable: 0 gives 0.0 and 9999 gives 1.0.
float randomUnit() {
    return static_cast<float>(std::rand() % 10000) / 9999.0f;
}
// For n > 0 the result lies in 0..n-1. The remainder takes the sign of rand()'s nonnegative value,
// so a negative n such as -5 also gives 0..4.
int randomBelow(int n) {
    // A remainder by zero would stop the player; zero is the neutral answer.
    return n == 0 ? 0 : std::rand() % n;
}

float fSin(const float& x) {
    return std::sin(x);
}
float fCos(const float& x) {
    return std::cos(x);
}
float fTan(const float& x) {
    return std::tan(x);
}
float fAsin(const float& x) {
    return std::asin(x);
}
float fAcos(const float& x) {
    return std::acos(x);
}
float fAtan(const float& x) {
    return std::atan(x);
}
// Uses a nine-digit pi in double arithmetic: 3.14159265 gives 180, and 1 gives about 57.2958.
float fDegrees(const float& x) {
    return static_cast<float>(x * 180.0 / 3.14159265);
}
float fRadians(const float& x) {
    return static_cast<float>(x * 3.14159265 / 180.0);
}
float fPow(const float& x, const float& y) {
    return std::pow(x, y);
}
float fSqrt(const float& x) {
    return std::sqrt(x);
}
float fAbs(const float& x) {
    return std::fabs(x);
}
float fFloor(const float& x) {
    return std::floor(x);
}
float fCeil(const float& x) {
    return std::ceil(x);
}
float fMod(const float& x, const float& y) {
    return std::fmod(x, y);
}
// floor rounds toward minus infinity, so -1.25 gives -1.25 - (-2) = 0.75, not 0.25.
float fFract(const float& x) {
    return x - std::floor(x);
}
float fMin(const float& x, const float& y) {
    return x < y ? x : y;
}
float fMax(const float& x, const float& y) {
    return x > y ? x : y;
}
// lo is tested before hi: clamping 1.5 to [0, 1] gives 1, and a NaN x fails both tests and comes
// back as NaN.
float fClamp(const float& x, const float& lo, const float& hi) {
    return lo > x ? lo : (hi < x ? hi : x);
}
// Linear blend: a = 0 gives x and a = 1 gives y; mixing 0 and 8 with a = 0.25 gives 2. An a
// outside [0, 1] extrapolates.
float fMix(const float& x, const float& y, const float& a) {
    return (1.0f - a) * x + a * y;
}
// 1 only when b is strictly greater than a: step(0.5, 0.7) is 1 and step(0.5, 0.5) is 0.
float fStep(const float& a, const float& b) {
    return b > a ? 1.0f : 0.0f;
}
// t is x's place between the edges, clamped to [0, 1] and eased by 3t² - 2t³: e0 = 0, e1 = 2, x =
// 1 gives t = 0.5 and a result of 0.5.
float fSmoothstep(const float& e0, const float& e1, const float& x) {
    const float t = (x - e0) / (e1 - e0);
    if (t < 0.0f)
        return 0.0f;
    if (t > 1.0f)
        return 1.0f;
    return (3.0f - 2.0f * t) * t * t;
}
int floatToInt(const float& x) {
    // Truncation toward zero; values no int can hold saturate instead of being undefined.
    if (std::isnan(x))
        return 0;
    // The float literal rounds to 2147483648 (2^31), so this catches every float too large for
    // int, including 2^31 itself.
    if (x >= 2147483647.0f)
        return 2147483647;
    // -2147483648 is exactly a float. The result is spelled -2147483647 - 1 because 2147483648
    // alone is not an int literal.
    if (x <= -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<int>(x);
}
float intToFloat(const int& n) {
    return static_cast<float>(n);
}

// Only the low byte of n counts: 65 and 321 both give "A", while 0 and 256 give the empty string
// rather than one holding a NUL.
void intToChar(int n, std::string& out) {
    const auto code = static_cast<unsigned char>(n);
    out = code ? std::string(1, static_cast<char>(code)) : std::string();
}
void intToString(int n, std::string& out) {
    out = std::to_string(n);
}
// The bits print unsigned, so -1 gives "FFFFFFFF"; eight hex digits fit the 16-byte buffer.
void intToStringAsHex(int n, std::string& out) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(n));
    out = text;
}
// Always 32 digits with the most significant bit at index 0: 5 gives 29 zeros followed by "101".
void intToStringAsBinary(int n, std::string& out) {
    const auto bits = static_cast<unsigned>(n);
    out.assign(32, '0');
    for (int i = 0; i < 32; ++i)
        if (bits & (1u << (31 - i)))
            out[static_cast<size_t>(i)] = '1';
}
// Six decimals as %f writes them: 0.1 gives "0.100000".
void floatToString(float f, std::string& out) {
    out = formatted("%f", static_cast<double>(f));
}
int stringLength(const std::string& s) {
    return static_cast<int>(s.size());
}
// A start equal to the length is allowed and gives the empty string, and a negative length takes
// the rest: "hello" with (1, 3) gives "ell", with (1, -1) "ello". When scriptStringMayHold refuses
// the count, out keeps its old contents.
void substring(const std::string& s, int start, int length, std::string& out) {
    // A start outside the string gives the empty string.
    if (start < 0 || static_cast<size_t>(start) > s.size()) {
        out.clear();
        return;
    }
    const size_t from = static_cast<size_t>(start);
    const size_t count = length < 0 ? s.size() - from : std::min(s.size() - from, size_t(length));
    if (!tavik::script::types::scriptStringMayHold(&out, count))
        return;
    out = s.substr(from, count);
    tavik::script::types::chargeScriptString(&out);
}
// out changes only when the read succeeded and both budget checks passed; otherwise it keeps its
// old contents.
void loadStringFromFile(const std::string& name, std::string& out) {
    std::string text;
    if (readPrivateText(name, text) && tavik::script::types::scriptStringFits(text.size()) &&
        tavik::script::types::scriptStringMayHold(&out, text.size())) {
        out = text;
        tavik::script::types::chargeScriptString(&out);
    }
}

// Prints the axis and angle of two fixed quaternions to standard output and flushes it. It reads
// no script or scene state.
void customFunc1() {
    const Quaternion first{-0.669779f, 0.0f, 0.0f, -0.742561f};
    const Quaternion second{0.646124f, 0.0f, 0.0f, 0.763232f};
    Vector3 axis;
    float angle;
    quaternionToAxisAngle(first, axis, angle);
    std::printf("axis1: %f %f %f = %f\n", static_cast<double>(axis.x), static_cast<double>(axis.y),
                static_cast<double>(axis.z), static_cast<double>(angle));
    quaternionToAxisAngle(second, axis, angle);
    std::printf("axis2: %f %f %f = %f\n", static_cast<double>(axis.x), static_cast<double>(axis.y),
                static_cast<double>(axis.z), static_cast<double>(angle));
    std::fflush(stdout);
}

} // namespace

// The table's order is the registration order. Each declaration gives the name and signature
// scripts use, which differ from the C++ names (sceneStart is getSceneStart, stringLength is
// strlen). Each const &in and &inout must match a reference parameter of the C++ function beside
// it.
void registerSceneFunctions(tavik::script::types::Registrar& reg) {
    struct Entry {
        const char* declaration;
        asSFuncPtr function;
    };
    const Entry entries[] = {
        {"void logPrint(const string &in)", asFUNCTION(logPrint)},
        {"void logPrint1f(const string &in,const float &in)", asFUNCTION(logPrint1f)},
        {"void logPrint1v(const string &in,const vector3 &in)", asFUNCTION(logPrint1v)},
        {"void logPrint1m(const string &in,const matrix4 &in)", asFUNCTION(logPrint1m)},
        {"float getSceneStart()", asFUNCTION(sceneStart)},
        {"float getSceneEnd()", asFUNCTION(sceneEnd)},
        {"float getSceneProgress()", asFUNCTION(sceneProgress)},
        {"float getAbsoluteTime()", asFUNCTION(absoluteTime)},
        {"vector3 getScenePos()", asFUNCTION(scenePos)},
        {"vector3 getSceneScale()", asFUNCTION(sceneScale)},
        {"vector3 getSceneRot()", asFUNCTION(sceneRot)},
        {"vector3 getSceneDir()", asFUNCTION(sceneDir)},
        {"vector3 getSceneUp()", asFUNCTION(sceneUp)},
        {"float getTimeTag(const string &in)", asFUNCTION(timeTag)},
        {"void endDemo()", asFUNCTION(endDemo)},
        {"void execSceneFunc(const string &in,const string &in)", asFUNCTION(execScene)},
        {"void execSceneFunc1Float(const string &in,const string &in,float)",
         asFUNCTION(execScene1f)},
        {"void execSceneFunc1Float1Int(const string &in,const string &in,float,int)",
         asFUNCTION(execScene1f1i)},
        {"float getCurveData(const string &in)", asFUNCTION(curveData)},
        {"float getCurveDataValue(const string &in,float)", asFUNCTION(curveDataValue)},
        {"vector3 getPathData(const string &in)", asFUNCTION(pathData)},
        {"vector3 getPathDataValue(const string &in,float)", asFUNCTION(pathDataValue)},
        {"int engineGetQualitySettings(int)", asFUNCTION(qualitySettings)},
        {"int engineGetQualitySettings_ReduceLOD()", asFUNCTION(qualityReduceLOD)},
        {"int engineGetQualitySettings_PixShaders()", asFUNCTION(qualityPixShaders)},
        {"float randf()", asFUNCTION(randomUnit)},
        {"int rand(int)", asFUNCTION(randomBelow)},
        {"float sin(const float &in)", asFUNCTION(fSin)},
        {"float cos(const float &in)", asFUNCTION(fCos)},
        {"float tan(const float &in)", asFUNCTION(fTan)},
        {"float asin(const float &in)", asFUNCTION(fAsin)},
        {"float acos(const float &in)", asFUNCTION(fAcos)},
        {"float atan(const float &in)", asFUNCTION(fAtan)},
        {"float degrees(const float &in)", asFUNCTION(fDegrees)},
        {"float radians(const float &in)", asFUNCTION(fRadians)},
        {"float pow(const float &in,const float &in)", asFUNCTION(fPow)},
        {"float sqrt(const float &in)", asFUNCTION(fSqrt)},
        {"float abs(const float &in)", asFUNCTION(fAbs)},
        {"float floor(const float &in)", asFUNCTION(fFloor)},
        {"float ceil(const float &in)", asFUNCTION(fCeil)},
        {"float mod(const float &in,const float &in)", asFUNCTION(fMod)},
        {"float fract(const float &in)", asFUNCTION(fFract)},
        {"float min(const float &in,const float &in)", asFUNCTION(fMin)},
        {"float max(const float &in,const float &in)", asFUNCTION(fMax)},
        {"float clamp(const float &in,const float &in,const float &in)", asFUNCTION(fClamp)},
        {"float mix(const float &in,const float &in,const float &in)", asFUNCTION(fMix)},
        {"float step(const float &in,const float &in)", asFUNCTION(fStep)},
        {"float smoothstep(const float &in,const float &in,const float &in)",
         asFUNCTION(fSmoothstep)},
        {"int floatToInt(const float &in)", asFUNCTION(floatToInt)},
        {"float intToFloat(const int &in)", asFUNCTION(intToFloat)},
        {"void intToChar(int,string &inout)", asFUNCTION(intToChar)},
        {"void intToString(int,string &inout)", asFUNCTION(intToString)},
        {"void intToStringAsHex(int,string &inout)", asFUNCTION(intToStringAsHex)},
        {"void intToStringAsBinary(int,string &inout)", asFUNCTION(intToStringAsBinary)},
        {"void floatToString(float,string &inout)", asFUNCTION(floatToString)},
        {"int strlen(const string &in)", asFUNCTION(stringLength)},
        {"void substr(const string &in,int,int,string &inout)", asFUNCTION(substring)},
        {"void loadStringFromFile(const string &in,string &inout)", asFUNCTION(loadStringFromFile)},
        {"void customFunc1()", asFUNCTION(customFunc1)},
    };
    for (const Entry& e : entries)
        reg.function(e.declaration, e.function);
}

// The original seeded rand() from the time at every registration, so each scriplet's engine
// restarts the sequence. A run given a seed (--seed, or --fps alone) restarts it from that seed
// instead, so that two runs draw the same numbers.
// The C library's generator takes seed 0 as 1, so seed 0 starts this far along seed 1's
// sequence instead: numbers of its own, while every other seed keeps the numbers it always drew.
constexpr int kSeedZeroSkip = 10007;

// Null services, no run state, or a run without a script seed all seed from the clock, with
// std::time truncated to unsigned for srand.
void restartScriptRandom(const tavik::core::Services* services) {
    const std::optional<uint32_t> seed =
        services && services->run ? services->run->scriptSeed : std::nullopt;
    std::srand(seed ? static_cast<unsigned>(*seed) : static_cast<unsigned>(std::time(nullptr)));
    // After srand(0) the loop discards kSeedZeroSkip draws, so the first number a script sees is
    // the 10008th of that sequence.
    if (seed && *seed == 0)
        for (int i = 0; i < kSeedZeroSkip; ++i)
            std::rand();
}
