#pragma once
// A registry of handles by name. Entries keep their payloads alive until the process ends.

#include <map>
#include <string>

template <class Handle> class NamedCache {
public:
    // Creates the entry if needed, then shares handle's payload with it.
    void store(const std::string& name, const Handle& handle) { entries_[name] = handle; }
    // A copy of the stored handle, or an empty one.
    Handle fetch(const std::string& name) const {
        auto it = entries_.find(name);
        return it == entries_.end() ? Handle() : it->second;
    }
    bool contains(const std::string& name) const { return entries_.count(name) != 0; }
    size_t size() const { return entries_.size(); }

private:
    std::map<std::string, Handle> entries_;
};
