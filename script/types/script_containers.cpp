/*
 * Implements the bounded float list vectorN and the matrixStack value type, and registers both
 * with the AngelScript engine through free functions that take the object pointer as their last
 * argument. A vectorN either keeps its floats in owned_, whose capacity in bytes is recorded in
 * charge_, or reads and writes through a shared Loan. A lending view clears that Loan when it
 * ends, so every copy of it falls back to its own storage. Each path that needs capacity beyond
 * what is held asks scriptMayAllocate first; on refusal it returns with the list unchanged, or
 * empty for a constructor. The matrixStack wrappers reach a heap MatrixStackProxy through the
 * handle and change its depth with each push and pop.
 */
#include "script/types/script_containers.h"

#include "script/types/registrar.h"
#include "script/types/script_device.h"
#include "storage/contained_folder.h"
#include "storage/zeb_database.h"

#include <angelscript.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

using tavik::script::types::kMaxVectorElements;
using tavik::script::types::kNoCap;
using tavik::script::types::scriptMayAllocate;

// A null storage gets length 0, and isView stays false for it. Because lender_ is true, destroying
// this object ends the loan for every copy.
VectorN::VectorN(float* storage, size_t length)
    : loan_(std::make_shared<Loan>(Loan{storage, storage ? length : 0})), lender_(true) {}

VectorN::VectorN(int count) {
    // A negative count is taken as 0, so VectorN(-5) asks scriptMayAllocate for no elements and
    // builds an empty list.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    // On refusal the constructor returns with owned_ empty and charge_ untouched.
    if (!scriptMayAllocate(n, kMaxVectorElements, n * sizeof(float), "vectorN"))
        return;
    owned_.assign(n, 0.0f);
    // The charge follows capacity, not size, because capacity is what the vector actually holds.
    charge_.set(owned_.capacity() * sizeof(float));
}

// A copy of a view shares the Loan but keeps lender_ false, so destroying the copy never ends the
// loan. A copy of an owned list starts with loan_ null.
VectorN::VectorN(const VectorN& other) : loan_(other.isView() ? other.loan_ : nullptr) {
    const size_t n = other.owned_.size();
    // kNoCap is passed instead of kMaxVectorElements, so only the budget can refuse this copy.
    if (!scriptMayAllocate(n, kNoCap, n * sizeof(float), "vectorN"))
        return;
    owned_ = other.owned_;
    charge_.set(owned_.capacity() * sizeof(float));
}

VectorN& VectorN::operator=(const VectorN& other) {
    const size_t n = other.owned_.size();
    // Self-assignment returns at once. Only growth past the current capacity is charged: assigning
    // 20 elements over a capacity of 16 asks for (20-16)*4 = 16 bytes. A refusal returns with this
    // list as it was.
    if (this == &other ||
        (n > owned_.capacity() &&
         !scriptMayAllocate(n, kNoCap, (n - owned_.capacity()) * sizeof(float), "vectorN")))
        return *this;
    // The old loan ends before loan_ is replaced, so overwriting a lender cuts off its copies.
    // lender_ then goes false, so this object never ends the loan it may now share.
    endLoan();
    owned_ = other.owned_;
    loan_ = other.isView() ? other.loan_ : nullptr;
    charge_.set(owned_.capacity() * sizeof(float));
    return *this;
}

VectorN::~VectorN() {
    // When a lender is destroyed, each copy that survives it stops reading through the freed
    // storage and uses its own elements.
    endLoan();
}

// Only a lender writes through the shared Loan. Nulling storage makes isView false for every
// holder, and their accesses then go to owned_.
void VectorN::endLoan() {
    if (lender_ && loan_)
        *loan_ = Loan{nullptr, 0};
    lender_ = false;
}

bool VectorN::assignValues(const float* values, size_t count) {
    // held is the capacity, so only the extra is charged: count 10 over capacity 4 asks for
    // (10-4)*4 = 24 bytes.
    const size_t held = owned_.capacity();
    if (count > held &&
        !scriptMayAllocate(count, kMaxVectorElements, (count - held) * sizeof(float), "vectorN"))
        return false;
    // A lender first clears the loan for its copies; dropping loan_ then makes this object an
    // owned list whatever it was before.
    endLoan();
    loan_.reset();
    if (values)
        owned_.assign(values, values + count);
    else
        owned_.assign(count, 0.0f);
    charge_.set(owned_.capacity() * sizeof(float));
    return true;
}

// Clamped so a view longer than INT_MAX reports INT_MAX rather than a wrapped negative value.
int VectorN::size() const {
    return static_cast<int>(std::min<size_t>(length(), INT_MAX));
}

void VectorN::set(int64_t i, float value) {
    // The sign test comes before the unsigned compare, so -1 is rejected instead of becoming a
    // huge index.
    if (i >= 0 && static_cast<uint64_t>(i) < length())
        data()[i] = value;
}

float VectorN::get(int64_t i) const {
    if (i >= 0 && static_cast<uint64_t>(i) < length())
        return data()[i];
    return 0.0f;
}

void VectorN::pushBack(float value) {
    // A view has a fixed length, so push_back on it does nothing.
    if (isView())
        return;
    if (owned_.size() == owned_.capacity()) {
        // Capacity grows to 8 first and then doubles (8, 16, 32). Only the step beyond the current
        // capacity is charged: a full list of 16 asks for (32-16)*4 = 64 bytes.
        const size_t grown = owned_.size() < 8 ? 8 : 2 * owned_.size();
        if (!scriptMayAllocate(owned_.size() + 1, kMaxVectorElements,
                               (grown - owned_.capacity()) * sizeof(float), "vectorN"))
            return;
        // The reserve is clamped to kMaxVectorElements even when doubling would pass it.
        owned_.reserve(std::min(grown, kMaxVectorElements));
    }
    owned_.push_back(value);
    charge_.set(owned_.capacity() * sizeof(float));
}

namespace {

// How many of count elements from first lie inside a list of length; 0 when first is outside.
size_t elementsInside(int64_t first, int64_t count, size_t length) {
    // A negative or past-the-end first, or a count of zero or less, returns 0 before the unsigned
    // subtraction below could wrap. For example, first 8, count 5 and length 10 give min(5, 2) =
    // 2.
    if (first < 0 || count <= 0 || static_cast<uint64_t>(first) >= length)
        return 0;
    return static_cast<size_t>(
        std::min<uint64_t>(static_cast<uint64_t>(count), length - static_cast<uint64_t>(first)));
}

} // namespace

void VectorN::setRun(int64_t first, const float* values, int64_t count) {
    // Only the part inside the list is written: setRun(9, v, 3) on 10 elements copies v[0] alone.
    const size_t n = elementsInside(first, count, length());
    if (n > 0)
        std::memcpy(data() + first, values, n * sizeof(float));
}

bool VectorN::getRun(int64_t first, float* values, int64_t count) const {
    // When nothing overlaps, values is left untouched and the result is false. Otherwise the tail
    // past the list is zeroed: getRun(9, v, 3) on 10 elements reads one value and sets v[1] and
    // v[2] to 0.
    const size_t n = elementsInside(first, count, length());
    if (n == 0)
        return false;
    std::memcpy(values, data() + first, n * sizeof(float));
    for (int64_t k = static_cast<int64_t>(n); k < count; ++k)
        values[k] = 0.0f;
    return true;
}

void VectorN::copyN(int64_t from, int64_t to, int64_t count) {
    // The test from > n - count, used in place of from + count > n, cannot overflow. With n 10,
    // count 4 and from 7, 7 > 6 rejects the move.
    const auto n = static_cast<int64_t>(std::min<size_t>(length(), INT64_MAX / 4));
    if (count <= 0 || from < 0 || to < 0 || from > n - count || to > n - count)
        return;
    // memmove, because the source and destination ranges may overlap.
    std::memmove(data() + to, data() + from, sizeof(float) * static_cast<size_t>(count));
}

// Fills the existing owned elements in order from whitespace-separated numbers and never changes
// the size. The first token that does not parse stops the read, and the remaining elements keep
// their values.
void VectorN::readFromFile(const std::string& name) {
    std::string text;
    // A name that readPrivateText refuses or cannot read leaves the list unchanged.
    if (!readPrivateText(name, text))
        return;
    std::istringstream in(text);
    for (float& element : owned_) {
        float value;
        if (!(in >> value))
            break;
        element = value;
    }
}

void VectorN::writeToFile(const std::string& name, tavik::core::Log& log) const {
    std::string text;
    char number[64];
    for (float value : owned_) {
        // Each value is written with eight decimals and a trailing space, so 1.5 becomes
        // "1.50000000 ".
        std::snprintf(number, sizeof number, "%.8f ", static_cast<double>(value));
        text += number;
    }
    writeScriptFile(name, text.data(), text.size(), log);
}

bool writeScriptFile(const std::string& name, const void* data, size_t size,
                     tavik::core::Log& log) {
    // Each line the storage layer reports is forwarded to log. Success means the working folder's
    // write returned Access::ok.
    const auto report = [&log](const std::string& line) { log.write(line); };
    return tavik::storage::workingFolder().write(name, data, size, report) ==
           tavik::storage::Access::ok;
}

namespace {

void stackConstruct(MatrixStackHandle* self) {
    // Placement-constructs the handle in memory the engine provides, adopting a new proxy that
    // starts with one identity level.
    new (self) MatrixStackHandle(MatrixStackHandle::adopt(new MatrixStackProxy));
}
using tavik::script::types::Registrar;
using tavik::script::types::ValueBehaviours;
using StackBehaviours = ValueBehaviours<MatrixStackHandle>;
using VectorBehaviours = ValueBehaviours<VectorN>;

// The running host's device, which may be null; the device helpers then return the identity matrix
// or drop the write.
IDirect3DDevice9* device() {
    return tavik::script::types::scriptServices().device;
}

MatrixStackProxy& proxy(MatrixStackHandle* self) {
    return *self->get();
}

void stackLoadIdentity(MatrixStackHandle* s) {
    proxy(s).top() = matrixIdentity();
}
Matrix4& stackGetTop(MatrixStackHandle* s) {
    return proxy(s).top();
}
void stackLoadMatrix(const Matrix4& m, MatrixStackHandle* s) {
    proxy(s).top() = m;
}
void stackMultMatrix(const Matrix4& m, MatrixStackHandle* s) {
    // multMatrix computes top * m, while multMatrixLocal computes m * top.
    proxy(s).top() = matrixMultiply(proxy(s).top(), m);
}
void stackMultMatrixLocal(const Matrix4& m, MatrixStackHandle* s) {
    proxy(s).top() = matrixMultiply(m, proxy(s).top());
}
void stackPop(MatrixStackHandle* s) {
    // depth changes on every call, even though pop keeps the initial level.
    --proxy(s).depth;
    proxy(s).pop();
}
void stackPopWM(MatrixStackHandle* s) {
    // Pops once and sends the newly exposed top to the device as the world matrix, then pops
    // again, undoing the two levels that pushWM adds.
    MatrixStackProxy& p = proxy(s);
    --p.depth;
    p.pop();
    tavik::script::types::setWorldMatrix(device(), p.top());
    --p.depth;
    p.pop();
}
void stackPopAll(MatrixStackHandle* s) {
    MatrixStackProxy& p = proxy(s);
    // Unwinds by the recorded depth rather than by levelCount; a depth of zero or less pops
    // nothing.
    while (p.depth > 0) {
        --p.depth;
        p.pop();
    }
}
void stackPush(MatrixStackHandle* s) {
    ++proxy(s).depth;
    proxy(s).push();
}
void stackPushWM(MatrixStackHandle* s) {
    // Pushes a level set to the device's world matrix, then a copy of it for the script to change;
    // depth rises by 2.
    MatrixStackProxy& p = proxy(s);
    ++p.depth;
    p.push();
    p.top() = tavik::script::types::worldMatrix(device());
    ++p.depth;
    p.push();
}
void stackRotateAxis(const Vector3& axis, float angle, MatrixStackHandle* s) {
    stackMultMatrix(matrixRotationAxis(axis, angle), s);
}
void stackRotateAxisLocal(const Vector3& axis, float angle, MatrixStackHandle* s) {
    stackMultMatrixLocal(matrixRotationAxis(axis, angle), s);
}
void stackScale(float x, float y, float z, MatrixStackHandle* s) {
    stackMultMatrix(matrixScaling(x, y, z), s);
}
void stackScaleLocal(float x, float y, float z, MatrixStackHandle* s) {
    stackMultMatrixLocal(matrixScaling(x, y, z), s);
}
void stackTranslate(float x, float y, float z, MatrixStackHandle* s) {
    stackMultMatrix(matrixTranslation(x, y, z), s);
}
void stackTranslateLocal(float x, float y, float z, MatrixStackHandle* s) {
    stackMultMatrixLocal(matrixTranslation(x, y, z), s);
}
void stackLoadWorld(MatrixStackHandle* s) {
    proxy(s).top() = tavik::script::types::worldMatrix(device());
}
void stackUpdateWorld(MatrixStackHandle* s) {
    tavik::script::types::setWorldMatrix(device(), proxy(s).top());
}

void vectorConstructSized(int n, VectorN* self) {
    new (self) VectorN(n);
}
int vectorSize(const VectorN* v) {
    return v->size();
}
void vectorSet(int i, float value, VectorN* v) {
    v->set(i, value);
}
void vectorPushBack(float value, VectorN* v) {
    v->pushBack(value);
}
// Element indices are 64-bit: 3 * INT_MAX does not wrap into the list.
void vectorSetVector3(const int& i, const Vector3& value, VectorN* v) {
    const float values[3] = {value.x, value.y, value.z};
    // Elements 3*i to 3*i+2: i = 5 writes elements 15, 16 and 17.
    v->setRun(3 * int64_t{i}, values, 3);
}
void vectorSet3(int i, float x, float y, float z, VectorN* v) {
    const float values[3] = {x, y, z};
    v->setRun(3 * int64_t{i}, values, 3);
}
void vectorSet4(int i, float x, float y, float z, float w, VectorN* v) {
    const float values[4] = {x, y, z, w};
    // Four elements per index: i = 2 writes elements 8 to 11.
    v->setRun(4 * int64_t{i}, values, 4);
}
float vectorGet(int i, const VectorN* v) {
    return v->get(i);
}
void vectorGetVector3(const int& i, Vector3& out, const VectorN* v) {
    // An out argument always receives a value; outside the list that is zero.
    float values[3] = {0.0f, 0.0f, 0.0f};
    v->getRun(3 * int64_t{i}, values, 3);
    out = {values[0], values[1], values[2]};
}
void vectorCopyN(int from, int to, int count, VectorN* v) {
    // The int arguments widen to int64_t, so copyN's range checks see their exact values.
    v->copyN(from, to, count);
}
void vectorRead(std::string name, VectorN* v) {
    v->readFromFile(name);
}
void vectorWrite(std::string name, const VectorN* v) {
    // The log comes from the bound services, so a refused or failed write is reported to the
    // running host's log.
    v->writeToFile(name, *tavik::script::types::scriptServices().log);
}

} // namespace

void registerContainerTypeNames(Registrar& reg) {
    // Names only, so that declarations registered later can refer to matrixStack and vectorN.
    reg.valueTypeName<MatrixStackHandle>("matrixStack");
    reg.valueTypeName<VectorN>("vectorN");
}

void registerContainerMembers(Registrar& reg) {
    const char* ms = "matrixStack";
    reg.constructor(ms, "void f()", asFUNCTION(stackConstruct));
    reg.constructor(ms, "void f(const matrixStack &in)",
                    asFUNCTION(StackBehaviours::copyConstruct));
    reg.method(ms, "matrixStack &opAssign(const matrixStack &in)",
               asFUNCTION(StackBehaviours::assign));
    reg.destructor(ms, asFUNCTION(StackBehaviours::destruct));
    reg.method(ms, "void loadIdentity()", asFUNCTION(stackLoadIdentity));
    reg.method(ms, "matrix4 &getTop()", asFUNCTION(stackGetTop));
    reg.method(ms, "void loadMatrix(const matrix4 &in)", asFUNCTION(stackLoadMatrix));
    reg.method(ms, "void multMatrix(const matrix4 &in)", asFUNCTION(stackMultMatrix));
    reg.method(ms, "void multMatrixLocal(const matrix4 &in)", asFUNCTION(stackMultMatrixLocal));
    reg.method(ms, "void pop()", asFUNCTION(stackPop));
    reg.method(ms, "void popWM()", asFUNCTION(stackPopWM));
    reg.method(ms, "void popAll()", asFUNCTION(stackPopAll));
    reg.method(ms, "void push()", asFUNCTION(stackPush));
    reg.method(ms, "void pushWM()", asFUNCTION(stackPushWM));
    reg.method(ms, "void rotateAxis(const vector3 &in,float)", asFUNCTION(stackRotateAxis));
    reg.method(ms, "void rotateAxisLocal(const vector3 &in,float)",
               asFUNCTION(stackRotateAxisLocal));
    reg.method(ms, "void scale(float,float,float)", asFUNCTION(stackScale));
    reg.method(ms, "void scaleLocal(float,float,float)", asFUNCTION(stackScaleLocal));
    reg.method(ms, "void translate(float,float,float)", asFUNCTION(stackTranslate));
    reg.method(ms, "void translateLocal(float,float,float)", asFUNCTION(stackTranslateLocal));
    reg.method(ms, "void loadWorldMatrix()", asFUNCTION(stackLoadWorld));
    reg.method(ms, "void updateWorldMatrix()", asFUNCTION(stackUpdateWorld));

    const char* vn = "vectorN";
    // The default, copy and assignment behaviours and the destructor come from ValueBehaviours;
    // the sized constructor needs its own wrapper to pass the count.
    reg.constructor(vn, "void f()", asFUNCTION(VectorBehaviours::construct));
    reg.constructor(vn, "void f(int)", asFUNCTION(vectorConstructSized));
    reg.constructor(vn, "void f(const vectorN &in)", asFUNCTION(VectorBehaviours::copyConstruct));
    reg.method(vn, "vectorN &opAssign(const vectorN &in)", asFUNCTION(VectorBehaviours::assign));
    reg.method(vn, "int size() const", asFUNCTION(vectorSize));
    reg.method(vn, "void set(int,float)", asFUNCTION(vectorSet));
    reg.method(vn, "void push_back(float)", asFUNCTION(vectorPushBack));
    reg.method(vn, "void setVector3(const int &in,const vector3 &in)",
               asFUNCTION(vectorSetVector3));
    reg.method(vn, "void set3(int,float,float,float)", asFUNCTION(vectorSet3));
    reg.method(vn, "void set4(int,float,float,float,float)", asFUNCTION(vectorSet4));
    reg.destructor(vn, asFUNCTION(VectorBehaviours::destruct));
    reg.method(vn, "float get(int) const", asFUNCTION(vectorGet));
    reg.method(vn, "void getVector3(const int &in,vector3 &out) const",
               asFUNCTION(vectorGetVector3));
    reg.method(vn, "void copyN(int,int,int)", asFUNCTION(vectorCopyN));
    reg.method(vn, "void readFromFile(string)", asFUNCTION(vectorRead));
    reg.method(vn, "void writeToFile(string) const", asFUNCTION(vectorWrite));
}
