#pragma once
// matrixStack and vectorN: a stack of transforms that can save the device's world matrix, and
// a float list that may also be a view on float storage owned by native code.

#include "core/log.h"
#include "platform/d3dx/math3d.h"
#include "script/types/script_memory.h"
#include "storage/zeb_smart_pointer.h"

#include <deque>
#include <string>
#include <vector>

namespace tavik::script::types {
class Registrar;
}

// A deque keeps references to levels valid while the stack grows (getTop hands one out).
class MatrixStackProxy {
public:
    MatrixStackProxy() : levels_(1, matrixIdentity()) {}

    Matrix4& top() { return levels_.back(); }
    void push() { levels_.push_back(levels_.back()); }
    // The initial level is never removed.
    void pop() {
        if (levels_.size() > 1)
            levels_.pop_back();
    }
    size_t levelCount() const { return levels_.size(); }

    int depth = 0; // pushes minus pops made by the script

private:
    std::deque<Matrix4> levels_;
};

using MatrixStackHandle = ZebSmartPointer<MatrixStackProxy, DeleteDestruct<MatrixStackProxy>>;

class VectorN {
public:
    VectorN() = default;
    // A count past the cap or the script budget raises a script exception and gives an empty
    // list.
    explicit VectorN(int count);
    // A copy a script asks for past the budget raises the exception: the copy is made empty, an
    // assignment leaves the list as it was.
    VectorN(const VectorN& other);
    VectorN& operator=(const VectorN& other);
    // A view on storage another part owns and keeps alive; no bounds are checked on it.
    static VectorN view(float* storage, int length) {
        VectorN v;
        v.view_ = storage;
        v.viewLength_ = length;
        return v;
    }

    bool isView() const { return view_ != nullptr; }
    int size() const { return isView() ? viewLength_ : static_cast<int>(owned_.size()); }
    float* data() { return isView() ? view_ : owned_.data(); }
    std::vector<float>& owned() { return owned_; }

    void set(int i, float value);
    float get(int i) const;
    void pushBack(float value);
    void setRun(int first, const float* values, int count);
    bool getRun(int first, float* values, int count) const;
    void copyN(int from, int to, int count);
    void readFromFile(const std::string& name);
    // A refused name or a failed write is reported in log.
    void writeToFile(const std::string& name, tavik::core::Log& log) const;

private:
    std::vector<float> owned_;
    tavik::script::types::ScriptCharge charge_; // owned_'s elements
    float* view_ = nullptr;
    int viewLength_ = 0;
};

// Writes a file a script asked for beneath the working directory, never through a symbolic
// link; a refused name or a failed write is logged once per name. False when nothing was written.
bool writeScriptFile(const std::string& name, const void* data, size_t size, tavik::core::Log& log);

// The names first (the math declarations use them), the members after the math members.
void registerContainerTypeNames(tavik::script::types::Registrar& reg);
void registerContainerMembers(tavik::script::types::Registrar& reg);
