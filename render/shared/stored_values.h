// The values the instance stores that a message can change, as the runner reports them after
// creation and after each message and the plot draws them: one enum names each and fixes
// their order on the wire and in the plot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum class stored_value : uint8_t { point1, point2, hi, lo };

// Every stored value, in the order the records carry them.
inline constexpr stored_value kStoredValues[] = {stored_value::point1, stored_value::point2,
                                                 stored_value::hi, stored_value::lo};
inline constexpr size_t kStoredCount = std::size(kStoredValues);

constexpr size_t index_of(stored_value v) {
  return static_cast<size_t>(v);
}

constexpr bool listed_in_enum_order() {
  for (size_t i = 0; i < kStoredCount; ++i) {
    if (index_of(kStoredValues[i]) != i) {
      return false;
    }
  }
  return true;
}
static_assert(listed_in_enum_order(), "kStoredValues lists the enum in its order");

// One value for each stored value, indexed by the enum.
class stored_values {
 public:
  double& operator[](stored_value v) { return values_[index_of(v)]; }
  double operator[](stored_value v) const { return values_[index_of(v)]; }

 private:
  std::array<double, kStoredCount> values_{};
};
