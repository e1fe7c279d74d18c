#pragma once
#include <concepts>

namespace kolvane {

// An enumeration with raw values that maps a raw value matching no case to a case of its own.
// Conform by specialising the traits:
//
//     template <> struct UnknownCaseRepresentableTraits<Fruit> {
//         using RawValue = std::string;
//         static constexpr std::array allCases{Fruit::apple, Fruit::pear, Fruit::unknown};
//         static constexpr Fruit unknownCase = Fruit::unknown;
//         static RawValue rawValue(Fruit);
//     };
template <typename E> struct UnknownCaseRepresentableTraits;

template <typename E>
concept UnknownCaseRepresentable = requires(E value) {
    typename UnknownCaseRepresentableTraits<E>::RawValue;
    { UnknownCaseRepresentableTraits<E>::unknownCase } -> std::convertible_to<E>;
    {UnknownCaseRepresentableTraits<E>::rawValue(value)};
    UnknownCaseRepresentableTraits<E>::allCases.begin();
}
&&std::equality_comparable<typename UnknownCaseRepresentableTraits<E>::RawValue>;

// The first case, in the order of all cases, whose raw value equals the given one; the
// unknown case when none does. Never fails.
template <UnknownCaseRepresentable E>
E fromRawValue(const typename UnknownCaseRepresentableTraits<E>::RawValue& rawValue) {
    using Traits = UnknownCaseRepresentableTraits<E>;
    for (const E candidate : Traits::allCases) {
        if (Traits::rawValue(candidate) == rawValue) return candidate;
    }
    return Traits::unknownCase;
}

} // namespace kolvane
