#pragma once
// Precomputed-radiance-transfer objects as the demo description declares them, and the pool
// that scripts reach by name. The precomputation itself (ray tracing, the
// compressed transfer and the mesh copy) fills the remaining fields later.

#include "storage/zeb_smart_pointer.h"

#include <istream>
#include <map>
#include <memory>
#include <string>

struct PrtComputed;

struct PRTData {
    std::string lightSchemeName = "prt";
    std::string meshFile;
    std::string blockerFile;
    std::string auxiliaryFile;
    int numRays = 1024;
    int numBounces = 1;
    unsigned numCoeffs = 0;
    int order = 6;
    int numChannels = 3;
    bool refine = false;
    int refineMaxSubdivisions = 2;
    bool adaptiveDirect = false;
    int adaptiveMaxSubdivisions = 3;
    bool adaptiveBounce = false;
    int adaptiveBounceMaxSubdivisions = 3;
    float minEdgeLength = 0.03f;
    float adaptiveThreshold = 0.00008f;
    std::string auxiliaryText;
    int extraInt1 = 0;
    int extraInt2 = 0;
    std::string directory;
    // Where the description names the entry's mesh ("main.demo line 12"), for messages; not part
    // of the entry's contents.
    std::string origin;
    // The mesh copy, basis and shader constants once precomputed (effects/prt_system.h).
    std::shared_ptr<PrtComputed> computed;

    // Whether the object names a blocker mesh (an empty name or a bare folder names none).
    bool hasBlocker() const { return !blockerFile.empty() && blockerFile.back() != '\\'; }
    // Every field the description sets, compared (not the computed results).
    bool sameEntry(const PRTData& other) const;
};

using PRTHandle = ZebSmartPointer<PRTData, DeleteDestruct<PRTData>, TypeNameFunctor>;

// Reads one pool entry after its name token. directory is put in front of the three file names
// as text. False when the stream failed while reading, with what was expected in `why`.
bool readPoolEntry(PRTData& entry, std::istream& in, const std::string& directory,
                   int formatVersion, std::string& why);

// Entry name -> object, for the whole run; cleared by a top-level description load. The run owns
// one and hands it to the demo that fills it and to the subsystems that use its entries.
struct PrtPool {
    std::map<std::string, PRTHandle> entries;
};
