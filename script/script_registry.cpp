/*
 * Keeps a list of registration callbacks for each slot and each typed array, and replays them into
 * a Registrar on request. add drops out-of-range slots, empty callbacks and the host's own four
 * slots.
 */
#include "script/script_registry.h"

namespace tavik::script {

bool ScriptInterface::isHostSlot(Slot slot) {
    return slot == Slot::String || slot == Slot::Math || slot == Slot::Debug ||
           slot == Slot::SceneControl;
}

void ScriptInterface::add(Slot slot, Registration registration) {
    const int index = static_cast<int>(slot);
    if (index < 0 || index >= static_cast<int>(Slot::Count) || isHostSlot(slot) || !registration)
        return;
    slots_[index].push_back(std::move(registration));
}

void ScriptInterface::addTypedArray(TypedArray which, Registration registration) {
    const int index = static_cast<int>(which);
    if (index < 0 || index >= static_cast<int>(TypedArray::Count) || !registration)
        return;
    arrays_[index].push_back(std::move(registration));
}

// A slot with nothing added does nothing, so unfilled slots are skipped.
void ScriptInterface::registerSlot(Slot slot, types::Registrar& registrar) const {
    const int index = static_cast<int>(slot);
    if (index < 0 || index >= static_cast<int>(Slot::Count))
        return;
    for (const Registration& r : slots_[index])
        r(registrar);
    // For TypedArrays, the callbacks added to that slot run first, then the array contributions in
    // TypedArray order, whatever order they were added in.
    if (slot == Slot::TypedArrays)
        for (const auto& contributions : arrays_)
            for (const Registration& r : contributions)
                r(registrar);
}

} // namespace tavik::script
