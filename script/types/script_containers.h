#pragma once
// matrixStack and vectorN: a stack of transforms that can save the device's world matrix, and
// a float list that may also be a view on float storage owned by native code.

#include "core/log.h"
#include "platform/d3dx/math3d.h"
#include "script/types/script_memory.h"
#include "storage/zeb_smart_pointer.h"

#include <cstdint>
#include <deque>
#include <memory>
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

// A float list the script owns, or a view on float storage that native code lends to a scene
// function for one call (a texture's texels, a plane's offsets). Every access is bounded, with
// indices and counts checked in 64 bits, so no script value reaches past the storage. Copies of
// a view (the by-value argument, a global assigned in the call) share the loan, and the loan
// ends with the lender's view: a copy kept past the call is then an empty list of its own, never
// a pointer into storage freed after the call.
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
    ~VectorN();
    // Lends length elements of storage until the returned lender is destroyed.
    static VectorN view(float* storage, size_t length) { return VectorN(storage, length); }

    bool isView() const { return loan_ && loan_->storage; }
    // What a script sees of the length (a view longer than INT_MAX shows INT_MAX).
    int size() const;
    size_t length() const { return isView() ? loan_->length : owned_.size(); }
    float* data() { return isView() ? loan_->storage : owned_.data(); }
    const float* data() const { return isView() ? loan_->storage : owned_.data(); }
    // Native code giving a script count values (or zeros, for null): the list becomes a list of
    // its own holding them, within the vectorN cap and the script budget; false (the list
    // unchanged, the exception raised) past them.
    bool assignValues(const float* values, size_t count);

    // Outside the list a set does nothing and a get reads 0.
    void set(int64_t i, float value);
    float get(int64_t i) const;
    void pushBack(float value);
    // A run from first writes (reads) the elements that exist; the rest of values is left (0).
    void setRun(int64_t first, const float* values, int64_t count);
    bool getRun(int64_t first, float* values, int64_t count) const;
    // Moves count elements; nothing when either range leaves the list.
    void copyN(int64_t from, int64_t to, int64_t count);
    void readFromFile(const std::string& name);
    // A refused name or a failed write is reported in log.
    void writeToFile(const std::string& name, tavik::core::Log& log) const;

private:
    struct Loan {
        float* storage;
        size_t length;
    };
    VectorN(float* storage, size_t length);
    // A lender ends the loan for every copy; a copy's end changes nothing.
    void endLoan();

    std::vector<float> owned_;
    tavik::script::types::ScriptCharge charge_; // owned_'s elements
    std::shared_ptr<Loan> loan_;
    bool lender_ = false; // this view's end ends the loan for every copy
};

// Writes a file a script asked for beneath the working directory, never through a symbolic
// link; a refused name or a failed write is logged once per name. False when nothing was written.
bool writeScriptFile(const std::string& name, const void* data, size_t size, tavik::core::Log& log);

// The names first (the math declarations use them), the members after the math members.
void registerContainerTypeNames(tavik::script::types::Registrar& reg);
void registerContainerMembers(tavik::script::types::Registrar& reg);
