/*
 * Turns a list of member names into a constexpr tuple of key and member-pointer pairs. ORV_RECORD
 * counts its arguments, pastes the count onto ORV_PP_E to choose an expander, and that expander
 * emits one MakeField call per name. The resulting static orv_fields() is what the Record concept
 * looks for, so generic code can walk a struct's members without knowing its type.
 */
#pragma once
// Declaring a wire record: a plain struct whose members are named as their MessagePack keys, followed by
//
//   ORV_RECORD(PongResult, Pong)
//
// inside the struct. That one line lists the keys in their wire order; the encoder and decoder in
// schema/codec.h are derived from it, and the struct gets member-wise equality.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace orv::schema {

using Bytes = std::vector<std::uint8_t>;

// A MessagePack timestamp (extension type -1), UTC. The default is 0001-01-01T00:00:00Z, the
// initial value front ends expect of an unset time.
struct Timestamp {
  // Seconds from 1970-01-01 back to 0001-01-01: 719162 days of 86400 seconds.
  static constexpr std::int64_t kMinSeconds = -62135596800;
  // Counted from the Unix epoch, so times before 1970 are negative.
  std::int64_t Seconds = kMinSeconds;
  // Counts forward from Seconds even when that is negative: half a second before the epoch is
  // Seconds -1 with Nanoseconds 500000000.
  std::uint32_t Nanoseconds = 0;
  static Timestamp Now();
  bool operator==(const Timestamp&) const = default;
};

// Ties one wire key to one member. The member's type is part of the template, so a tuple of fields
// keeps each type for overloads to act on.
template <class Owner, class Member>
struct Field {
  // Does not own its text. ORV_PP_F passes a string literal, which lives for the whole program;
  // any other source must outlive the field.
  std::string_view key;
  // Names a member of the struct, not of one object; it is applied to an instance as
  // object.*member.
  Member Owner::*member;
};

// Lets the macro name only the owner and have Member deduced from the pointer, since a macro
// cannot spell the member's type.
template <class Owner, class Member>
constexpr Field<Owner, Member> MakeField(std::string_view key, Member Owner::*member) {
  return {key, member};
}

// Checks only that orv_fields() can be called without an object, not what it returns, so a type
// that declares its own also qualifies.
template <class T>
concept Record = requires { T::orv_fields(); };

}  // namespace orv::schema

// Preprocessor iteration over up to 48 member names.
#define ORV_PP_CAT_(a, b) a##b
// The extra step makes the arguments expand before they are pasted. Using ## directly would join
// ORV_PP_E to the text ORV_PP_NARGS instead of to the count.
#define ORV_PP_CAT(a, b) ORV_PP_CAT_(a, b)
// Returns whatever lands in the 49th position; the names before it only take up places.
#define ORV_PP_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, \
                      _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, _33, _34, _35, _36, _37, \
                      _38, _39, _40, _41, _42, _43, _44, _45, _46, _47, _48, N, ...)                            \
  N
// The arguments push the falling numbers to the right. With 3 names, the numbers 48 to 4 fill the
// other 45 places and 3 lands in N. An empty list still counts as one argument, which is why
// records without keys have ORV_EMPTY_RECORD.
#define ORV_PP_NARGS(...)                                                                                       \
  ORV_PP_NARGS_(__VA_ARGS__, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, \
                27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
// The key is the member's exact spelling, so renaming a member also changes the wire format. The
// leading :: lets records be declared in other namespaces.
#define ORV_PP_F(T, m) ::orv::schema::MakeField<T>(#m, &T::m)
// Ends the chain, without a trailing comma.
#define ORV_PP_E1(T, a) ORV_PP_F(T, a)
// Emits the first name and hands the rest to the expander one lower. A macro cannot expand itself
// again, hence one macro per count. ORV_PP_E3(T, a, b, c) yields the fields of a, b and c in that
// order.
#define ORV_PP_E2(T, a, ...) ORV_PP_F(T, a), ORV_PP_E1(T, __VA_ARGS__)
#define ORV_PP_E3(T, a, ...) ORV_PP_F(T, a), ORV_PP_E2(T, __VA_ARGS__)
#define ORV_PP_E4(T, a, ...) ORV_PP_F(T, a), ORV_PP_E3(T, __VA_ARGS__)
#define ORV_PP_E5(T, a, ...) ORV_PP_F(T, a), ORV_PP_E4(T, __VA_ARGS__)
#define ORV_PP_E6(T, a, ...) ORV_PP_F(T, a), ORV_PP_E5(T, __VA_ARGS__)
#define ORV_PP_E7(T, a, ...) ORV_PP_F(T, a), ORV_PP_E6(T, __VA_ARGS__)
#define ORV_PP_E8(T, a, ...) ORV_PP_F(T, a), ORV_PP_E7(T, __VA_ARGS__)
#define ORV_PP_E9(T, a, ...) ORV_PP_F(T, a), ORV_PP_E8(T, __VA_ARGS__)
#define ORV_PP_E10(T, a, ...) ORV_PP_F(T, a), ORV_PP_E9(T, __VA_ARGS__)
#define ORV_PP_E11(T, a, ...) ORV_PP_F(T, a), ORV_PP_E10(T, __VA_ARGS__)
#define ORV_PP_E12(T, a, ...) ORV_PP_F(T, a), ORV_PP_E11(T, __VA_ARGS__)
#define ORV_PP_E13(T, a, ...) ORV_PP_F(T, a), ORV_PP_E12(T, __VA_ARGS__)
#define ORV_PP_E14(T, a, ...) ORV_PP_F(T, a), ORV_PP_E13(T, __VA_ARGS__)
#define ORV_PP_E15(T, a, ...) ORV_PP_F(T, a), ORV_PP_E14(T, __VA_ARGS__)
#define ORV_PP_E16(T, a, ...) ORV_PP_F(T, a), ORV_PP_E15(T, __VA_ARGS__)
#define ORV_PP_E17(T, a, ...) ORV_PP_F(T, a), ORV_PP_E16(T, __VA_ARGS__)
#define ORV_PP_E18(T, a, ...) ORV_PP_F(T, a), ORV_PP_E17(T, __VA_ARGS__)
#define ORV_PP_E19(T, a, ...) ORV_PP_F(T, a), ORV_PP_E18(T, __VA_ARGS__)
#define ORV_PP_E20(T, a, ...) ORV_PP_F(T, a), ORV_PP_E19(T, __VA_ARGS__)
#define ORV_PP_E21(T, a, ...) ORV_PP_F(T, a), ORV_PP_E20(T, __VA_ARGS__)
#define ORV_PP_E22(T, a, ...) ORV_PP_F(T, a), ORV_PP_E21(T, __VA_ARGS__)
#define ORV_PP_E23(T, a, ...) ORV_PP_F(T, a), ORV_PP_E22(T, __VA_ARGS__)
#define ORV_PP_E24(T, a, ...) ORV_PP_F(T, a), ORV_PP_E23(T, __VA_ARGS__)
#define ORV_PP_E25(T, a, ...) ORV_PP_F(T, a), ORV_PP_E24(T, __VA_ARGS__)
#define ORV_PP_E26(T, a, ...) ORV_PP_F(T, a), ORV_PP_E25(T, __VA_ARGS__)
#define ORV_PP_E27(T, a, ...) ORV_PP_F(T, a), ORV_PP_E26(T, __VA_ARGS__)
#define ORV_PP_E28(T, a, ...) ORV_PP_F(T, a), ORV_PP_E27(T, __VA_ARGS__)
#define ORV_PP_E29(T, a, ...) ORV_PP_F(T, a), ORV_PP_E28(T, __VA_ARGS__)
#define ORV_PP_E30(T, a, ...) ORV_PP_F(T, a), ORV_PP_E29(T, __VA_ARGS__)
#define ORV_PP_E31(T, a, ...) ORV_PP_F(T, a), ORV_PP_E30(T, __VA_ARGS__)
#define ORV_PP_E32(T, a, ...) ORV_PP_F(T, a), ORV_PP_E31(T, __VA_ARGS__)
#define ORV_PP_E33(T, a, ...) ORV_PP_F(T, a), ORV_PP_E32(T, __VA_ARGS__)
#define ORV_PP_E34(T, a, ...) ORV_PP_F(T, a), ORV_PP_E33(T, __VA_ARGS__)
#define ORV_PP_E35(T, a, ...) ORV_PP_F(T, a), ORV_PP_E34(T, __VA_ARGS__)
#define ORV_PP_E36(T, a, ...) ORV_PP_F(T, a), ORV_PP_E35(T, __VA_ARGS__)
#define ORV_PP_E37(T, a, ...) ORV_PP_F(T, a), ORV_PP_E36(T, __VA_ARGS__)
#define ORV_PP_E38(T, a, ...) ORV_PP_F(T, a), ORV_PP_E37(T, __VA_ARGS__)
#define ORV_PP_E39(T, a, ...) ORV_PP_F(T, a), ORV_PP_E38(T, __VA_ARGS__)
#define ORV_PP_E40(T, a, ...) ORV_PP_F(T, a), ORV_PP_E39(T, __VA_ARGS__)
#define ORV_PP_E41(T, a, ...) ORV_PP_F(T, a), ORV_PP_E40(T, __VA_ARGS__)
#define ORV_PP_E42(T, a, ...) ORV_PP_F(T, a), ORV_PP_E41(T, __VA_ARGS__)
#define ORV_PP_E43(T, a, ...) ORV_PP_F(T, a), ORV_PP_E42(T, __VA_ARGS__)
#define ORV_PP_E44(T, a, ...) ORV_PP_F(T, a), ORV_PP_E43(T, __VA_ARGS__)
#define ORV_PP_E45(T, a, ...) ORV_PP_F(T, a), ORV_PP_E44(T, __VA_ARGS__)
#define ORV_PP_E46(T, a, ...) ORV_PP_F(T, a), ORV_PP_E45(T, __VA_ARGS__)
#define ORV_PP_E47(T, a, ...) ORV_PP_F(T, a), ORV_PP_E46(T, __VA_ARGS__)
// The upper bound. Going further needs a new expander here and one more placeholder and number in
// the counting macros, all in step.
#define ORV_PP_E48(T, a, ...) ORV_PP_F(T, a), ORV_PP_E47(T, __VA_ARGS__)

// Lists the record's keys in wire order; see the top of this file.
#define ORV_RECORD(Type, ...)                                                                    \
  static constexpr auto orv_fields() {                                                           \
    return std::make_tuple(ORV_PP_CAT(ORV_PP_E, ORV_PP_NARGS(__VA_ARGS__))(Type, __VA_ARGS__)); \
  }                                                                                              \
  bool operator==(const Type&) const = default;

// A record with no keys (an argument record of an operation that takes none).
#define ORV_EMPTY_RECORD(Type)                          \
  static constexpr auto orv_fields() { return std::tuple<>(); } \
  bool operator==(const Type&) const = default;
