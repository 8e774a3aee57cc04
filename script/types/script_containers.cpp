#include "script/types/script_containers.h"

#include "script/types/registration_check.h"
#include "script/types/script_device.h"
#include "script/types/script_log.h"
#include "storage/zeb_data_handler.h"
#include "storage/zeb_database.h"

#include <angelscript.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

void VectorN::set(int i, float value) {
    if (isView())
        view_[i] = value;
    else if (i >= 0 && i < size())
        owned_[static_cast<size_t>(i)] = value;
}

float VectorN::get(int i) const {
    if (isView())
        return view_[i];
    if (i >= 0 && i < size())
        return owned_[static_cast<size_t>(i)];
    return 0.0f;
}

void VectorN::pushBack(float value) {
    if (!isView())
        owned_.push_back(value);
}

void VectorN::setRun(int first, const float* values, int count) {
    if (isView()) {
        std::memcpy(view_ + first, values, sizeof(float) * static_cast<size_t>(count));
        return;
    }
    // Only the elements that exist are written when the run passes the end.
    if (first < 0 || first >= size())
        return;
    for (int k = 0; k < count && first + k < size(); ++k)
        owned_[static_cast<size_t>(first + k)] = values[k];
}

bool VectorN::getRun(int first, float* values, int count) const {
    if (isView()) {
        std::memcpy(values, view_ + first, sizeof(float) * static_cast<size_t>(count));
        return true;
    }
    if (first < 0 || first >= size())
        return false;
    for (int k = 0; k < count; ++k)
        values[k] = first + k < size() ? owned_[static_cast<size_t>(first + k)] : 0.0f;
    return true;
}

void VectorN::copyN(int from, int to, int count) {
    if (count <= 0)
        return;
    if (isView()) {
        std::memmove(view_ + to, view_ + from, sizeof(float) * static_cast<size_t>(count));
        return;
    }
    if (from < 0 || to < 0 || from + count > size() || to + count > size())
        return;
    std::memmove(owned_.data() + to, owned_.data() + from,
                 sizeof(float) * static_cast<size_t>(count));
}

void VectorN::readFromFile(const std::string& name) {
    ZebDatabase* source = currentDataSource();
    if (!source)
        return;
    ZebDataHandler_Text handler;
    TextHandle text;
    std::string error;
    if (!source->loadResource(name, handler, text, kLoadPrivate, error) || !text)
        return;
    std::istringstream in(text.get());
    for (float& element : owned_) {
        float value;
        if (!(in >> value))
            break;
        element = value;
    }
}

void VectorN::writeToFile(const std::string& name) const {
    std::string path;
    if (!scriptWritablePath(name, path)) {
        scriptLog("writeToFile: refused \"" + name +
                  "\": scripts may only write below the working directory\n");
        return;
    }
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return;
    for (float value : owned_)
        std::fprintf(file, "%.8f ", static_cast<double>(value));
    std::fclose(file);
}

bool scriptWritablePath(const std::string& name, std::string& diskPath) {
    if (name.empty() || name[0] == '/' || name[0] == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false; // a drive letter
    diskPath.clear();
    std::string component;
    for (size_t i = 0; i <= name.size(); ++i) {
        const char c = i < name.size() ? name[i] : '/';
        if (c == '/' || c == '\\') {
            if (component == "..")
                return false;
            component.clear();
            diskPath += '/';
        } else {
            component += c;
            diskPath += c;
        }
    }
    diskPath.pop_back();
    return true;
}

namespace {

void stackConstruct(MatrixStackHandle* self) {
    new (self) MatrixStackHandle(MatrixStackHandle::adopt(new MatrixStackProxy));
}
void stackCopyConstruct(const MatrixStackHandle& other, MatrixStackHandle* self) {
    new (self) MatrixStackHandle(other);
}
MatrixStackHandle& stackAssign(const MatrixStackHandle& other, MatrixStackHandle* self) {
    return *self = other;
}
void stackDestruct(MatrixStackHandle* self) {
    self->~MatrixStackHandle();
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
    proxy(s).top() = matrixMultiply(proxy(s).top(), m);
}
void stackMultMatrixLocal(const Matrix4& m, MatrixStackHandle* s) {
    proxy(s).top() = matrixMultiply(m, proxy(s).top());
}
void stackPop(MatrixStackHandle* s) {
    --proxy(s).depth;
    proxy(s).pop();
}
void stackPopWM(MatrixStackHandle* s) {
    MatrixStackProxy& p = proxy(s);
    --p.depth;
    p.pop();
    setScriptWorldMatrix(p.top());
    --p.depth;
    p.pop();
}
void stackPopAll(MatrixStackHandle* s) {
    MatrixStackProxy& p = proxy(s);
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
    MatrixStackProxy& p = proxy(s);
    ++p.depth;
    p.push();
    p.top() = scriptWorldMatrix();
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
    proxy(s).top() = scriptWorldMatrix();
}
void stackUpdateWorld(MatrixStackHandle* s) {
    setScriptWorldMatrix(proxy(s).top());
}

void vectorConstruct(VectorN* self) {
    new (self) VectorN();
}
void vectorConstructSized(int n, VectorN* self) {
    new (self) VectorN(n);
}
void vectorCopyConstruct(const VectorN& other, VectorN* self) {
    new (self) VectorN(other);
}
VectorN& vectorAssign(const VectorN& other, VectorN* self) {
    return *self = other;
}
void vectorDestruct(VectorN* self) {
    self->~VectorN();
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
void vectorSetVector3(const int& i, const Vector3& value, VectorN* v) {
    const float values[3] = {value.x, value.y, value.z};
    if (i >= 0 || v->isView())
        v->setRun(3 * i, values, 3);
}
void vectorSet3(int i, float x, float y, float z, VectorN* v) {
    const float values[3] = {x, y, z};
    if (i >= 0 || v->isView())
        v->setRun(3 * i, values, 3);
}
void vectorSet4(int i, float x, float y, float z, float w, VectorN* v) {
    const float values[4] = {x, y, z, w};
    if (i >= 0 || v->isView())
        v->setRun(4 * i, values, 4);
}
float vectorGet(int i, const VectorN* v) {
    return v->get(i);
}
void vectorGetVector3(const int& i, Vector3& out, const VectorN* v) {
    // An out argument always receives a value; outside the list that is zero.
    float values[3] = {0.0f, 0.0f, 0.0f};
    if (i >= 0 || v->isView())
        v->getRun(3 * i, values, 3);
    out = {values[0], values[1], values[2]};
}
void vectorCopyN(int from, int to, int count, VectorN* v) {
    v->copyN(from, to, count);
}
void vectorRead(std::string name, VectorN* v) {
    v->readFromFile(name);
}
void vectorWrite(std::string name, const VectorN* v) {
    v->writeToFile(name);
}

void behaviour(asIScriptEngine* e, const char* type, asEBehaviours b, const char* decl,
               const asSFuncPtr& f) {
    requireRegistered(e->RegisterObjectBehaviour(type, b, decl, f, asCALL_CDECL_OBJLAST), decl);
}
void method(asIScriptEngine* e, const char* type, const char* decl, const asSFuncPtr& f) {
    requireRegistered(e->RegisterObjectMethod(type, decl, f, asCALL_CDECL_OBJLAST), decl);
}

} // namespace

void registerContainerTypeNames(asIScriptEngine* engine) {
    requireRegistered(
        engine->RegisterObjectType("matrixStack", sizeof(MatrixStackHandle),
                                   asOBJ_VALUE | asGetTypeTraits<MatrixStackHandle>()),
        "matrixStack");
    requireRegistered(engine->RegisterObjectType("vectorN", sizeof(VectorN),
                                                 asOBJ_VALUE | asGetTypeTraits<VectorN>()),
                      "vectorN");
}

void registerContainerMembers(asIScriptEngine* e) {
    const char* ms = "matrixStack";
    behaviour(e, ms, asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(stackConstruct));
    behaviour(e, ms, asBEHAVE_CONSTRUCT, "void f(const matrixStack &in)",
              asFUNCTION(stackCopyConstruct));
    method(e, ms, "matrixStack &opAssign(const matrixStack &in)", asFUNCTION(stackAssign));
    behaviour(e, ms, asBEHAVE_DESTRUCT, "void f()", asFUNCTION(stackDestruct));
    method(e, ms, "void loadIdentity()", asFUNCTION(stackLoadIdentity));
    method(e, ms, "matrix4 &getTop()", asFUNCTION(stackGetTop));
    method(e, ms, "void loadMatrix(const matrix4 &in)", asFUNCTION(stackLoadMatrix));
    method(e, ms, "void multMatrix(const matrix4 &in)", asFUNCTION(stackMultMatrix));
    method(e, ms, "void multMatrixLocal(const matrix4 &in)", asFUNCTION(stackMultMatrixLocal));
    method(e, ms, "void pop()", asFUNCTION(stackPop));
    method(e, ms, "void popWM()", asFUNCTION(stackPopWM));
    method(e, ms, "void popAll()", asFUNCTION(stackPopAll));
    method(e, ms, "void push()", asFUNCTION(stackPush));
    method(e, ms, "void pushWM()", asFUNCTION(stackPushWM));
    method(e, ms, "void rotateAxis(const vector3 &in,float)", asFUNCTION(stackRotateAxis));
    method(e, ms, "void rotateAxisLocal(const vector3 &in,float)",
           asFUNCTION(stackRotateAxisLocal));
    method(e, ms, "void scale(float,float,float)", asFUNCTION(stackScale));
    method(e, ms, "void scaleLocal(float,float,float)", asFUNCTION(stackScaleLocal));
    method(e, ms, "void translate(float,float,float)", asFUNCTION(stackTranslate));
    method(e, ms, "void translateLocal(float,float,float)", asFUNCTION(stackTranslateLocal));
    method(e, ms, "void loadWorldMatrix()", asFUNCTION(stackLoadWorld));
    method(e, ms, "void updateWorldMatrix()", asFUNCTION(stackUpdateWorld));

    const char* vn = "vectorN";
    behaviour(e, vn, asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(vectorConstruct));
    behaviour(e, vn, asBEHAVE_CONSTRUCT, "void f(int)", asFUNCTION(vectorConstructSized));
    behaviour(e, vn, asBEHAVE_CONSTRUCT, "void f(const vectorN &in)",
              asFUNCTION(vectorCopyConstruct));
    method(e, vn, "vectorN &opAssign(const vectorN &in)", asFUNCTION(vectorAssign));
    method(e, vn, "int size() const", asFUNCTION(vectorSize));
    method(e, vn, "void set(int,float)", asFUNCTION(vectorSet));
    method(e, vn, "void push_back(float)", asFUNCTION(vectorPushBack));
    method(e, vn, "void setVector3(const int &in,const vector3 &in)", asFUNCTION(vectorSetVector3));
    method(e, vn, "void set3(int,float,float,float)", asFUNCTION(vectorSet3));
    method(e, vn, "void set4(int,float,float,float,float)", asFUNCTION(vectorSet4));
    behaviour(e, vn, asBEHAVE_DESTRUCT, "void f()", asFUNCTION(vectorDestruct));
    method(e, vn, "float get(int) const", asFUNCTION(vectorGet));
    method(e, vn, "void getVector3(const int &in,vector3 &out) const",
           asFUNCTION(vectorGetVector3));
    method(e, vn, "void copyN(int,int,int)", asFUNCTION(vectorCopyN));
    method(e, vn, "void readFromFile(string)", asFUNCTION(vectorRead));
    method(e, vn, "void writeToFile(string) const", asFUNCTION(vectorWrite));
}
