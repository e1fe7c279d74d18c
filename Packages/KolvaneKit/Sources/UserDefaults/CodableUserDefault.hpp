#pragma once
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "KolvaneKit/KeyValueStorage/JSONCoding.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <optional>
#include <string>

namespace kolvane {

// A value kept as JSON bytes under one key of the standard user defaults.
// It never fails to its caller: an entry that does not decode reads as absent
// (and stays as it is), a value that does not encode is not stored; both, and a
// store that cannot be written, are reported.
template <JSONCodable T> struct CodableUserDefault {
    std::string key;

    explicit CodableUserDefault(std::string key) : key(std::move(key)) {}

    std::optional<T> wrappedValue() const {
        auto data = UserDefaults::standard()->data(key);
        if (!data) return std::nullopt;
        auto decoded = decodeJSONData<T>(*data);
        if (!decoded) {
            reportError("Cannot decode user defaults",
                        KolvaneError::wrapping(decoded.error(), "Cannot decode " + unqualifiedTypeName<T>()));
            return std::nullopt;
        }
        return std::move(*decoded);
    }

    void setWrappedValue(const std::optional<T>& value) {
        auto store = UserDefaults::standard();
        if (!value) {
            if (auto removed = store->removeObject(key); !removed)
                reportError("Cannot write user defaults", removed.error());
            return;
        }
        auto data = encodeJSONData(*value);
        if (!data) {
            reportError("Cannot encode user defaults",
                        KolvaneError::wrapping(data.error(), "Cannot encode " + unqualifiedTypeName<T>()));
            return;
        }
        if (auto written = store->set(key, Value(std::move(*data))); !written)
            reportError("Cannot write user defaults", written.error());
    }

    // Changes the value in place: one read, one write.
    template <typename Change> void modify(Change&& change) {
        auto value = wrappedValue();
        std::forward<Change>(change)(value);
        setWrappedValue(value);
    }
};

} // namespace kolvane
