/*
 * Parses one radiance-transfer pool entry from the demo description stream into a PRTData, and
 * compares two entries field by field. readPoolEntry reads whole lines through readLineCut for the
 * file names, the light scheme and the auxiliary text. Between those lines it reads numbers and
 * 0/1 flags by stream extraction. It stops at the first failure and writes a message into `why`
 * that separates a truncated file, a wrong token and an overlong line. Fields read before the
 * failure are already written; the rest keep their previous values.
 */
#include "effects/prt_pool.h"

#include <string>

namespace {

// Lines of the description are at most 1023 characters (a longer one fails the stream); the
// text is cut at the first carriage return so "\r\n" files read like "\n" files.
bool readLineCut(std::istream& in, std::string& line) {
    // getline sets failbit when the buffer fills before a newline, so an overlong line fails here
    // instead of being split across two reads.
    char buffer[1024];
    if (!in.getline(buffer, sizeof buffer))
        return false;
    line = buffer;
    const size_t cr = line.find('\r');
    if (cr != std::string::npos)
        line.resize(cr);
    return true;
}

// Any nonzero integer counts as true, so 2 reads as on; a non-numeric token fails the stream and
// leaves flag unchanged.
bool readFlag(std::istream& in, bool& flag) {
    int value = 0;
    if (!(in >> value))
        return false;
    flag = value != 0;
    return true;
}

} // namespace

// Floats are compared with ==, so two entries match only when they hold identical values, such as
// values read from the same text.
bool PRTData::sameEntry(const PRTData& o) const {
    return lightSchemeName == o.lightSchemeName && meshFile == o.meshFile &&
           blockerFile == o.blockerFile && auxiliaryFile == o.auxiliaryFile &&
           numRays == o.numRays && numBounces == o.numBounces && numCoeffs == o.numCoeffs &&
           order == o.order && numChannels == o.numChannels && refine == o.refine &&
           refineMaxSubdivisions == o.refineMaxSubdivisions && adaptiveDirect == o.adaptiveDirect &&
           adaptiveMaxSubdivisions == o.adaptiveMaxSubdivisions &&
           adaptiveBounce == o.adaptiveBounce &&
           adaptiveBounceMaxSubdivisions == o.adaptiveBounceMaxSubdivisions &&
           minEdgeLength == o.minEdgeLength && adaptiveThreshold == o.adaptiveThreshold &&
           auxiliaryText == o.auxiliaryText && extraInt1 == o.extraInt1 &&
           extraInt2 == o.extraInt2 && directory == o.directory;
}

bool readPoolEntry(PRTData& e, std::istream& in, const std::string& directory, int formatVersion,
                   std::string& why) {
    auto missing = [&](const std::string& what) {
        // eof tells a file that ends too soon apart from a token of the wrong kind, which sets
        // only failbit.
        why = in.eof() ? "the file ends before " + what : "expected " + what;
        return false;
    };
    // A line read stops at 1023 characters with nothing more to go on.
    auto lineMissing = [&](const std::string& what) {
        // After a failed getline, a gcount of 1023 means the buffer filled with no newline; at end
        // of file the plain missing message is used instead.
        if (!in.eof() && in.gcount() == 1023) {
            why = what + " is on a line longer than 1023 characters";
            return false;
        }
        return missing(what);
    };
    e.directory = directory;
    std::string line;
    if (!readLineCut(in, line)) // the rest of the name's line
        return lineMissing("the line after the entry name");
    if (!readLineCut(in, line))
        return lineMissing("the mesh file name");
    // The directory is joined as plain text with no separator added: directory "m\" and line "a.x"
    // give "m\a.x".
    e.meshFile = directory + line;
    if (!readLineCut(in, line))
        return lineMissing("the blocker file name");
    // An empty blocker line leaves only the directory here, which hasBlocker reads as no blocker
    // when that directory is empty or ends in a backslash.
    e.blockerFile = directory + line;
    if (!readLineCut(in, line))
        return lineMissing("the auxiliary file name");
    e.auxiliaryFile = directory + line;
    // Only format version 6 carries a light scheme line; any other version keeps the default
    // scheme name.
    if (formatVersion == 6) {
        if (!readLineCut(in, line))
            return lineMissing("the light scheme name");
        e.lightSchemeName = line;
    }
    int coefficients = 0;
    if (!(in >> e.numRays >> e.numBounces >> coefficients >> e.order >> e.numChannels))
        return missing("five numbers: rays, bounces, coefficients, order, channels");
    e.numCoeffs = static_cast<unsigned>(coefficients);
    bool advanced = false;
    if (!readFlag(in, advanced))
        return missing("the advanced-settings flag (0 or 1)");
    // With the flag off, the eight refine and adaptive settings and auxiliaryText keep their
    // current values.
    if (advanced) {
        if (!readFlag(in, e.refine) || !(in >> e.refineMaxSubdivisions) ||
            !readFlag(in, e.adaptiveDirect) || !(in >> e.adaptiveMaxSubdivisions) ||
            !readFlag(in, e.adaptiveBounce) || !(in >> e.adaptiveBounceMaxSubdivisions) ||
            !(in >> e.minEdgeLength >> e.adaptiveThreshold))
            return missing("eight advanced settings: refine, its subdivisions, adaptive direct, "
                           "its subdivisions, adaptive bounce, its subdivisions, minimum edge "
                           "length, threshold");
        // The first read takes what is left of the threshold's line after extraction, normally
        // nothing; the second read is the auxiliary text itself.
        if (!readLineCut(in, line) || !readLineCut(in, line))
            return lineMissing("the auxiliary text line");
        e.auxiliaryText = line;
    }
    if (!(in >> e.extraInt1 >> e.extraInt2))
        return missing("the two closing numbers of the entry");
    return true;
}
