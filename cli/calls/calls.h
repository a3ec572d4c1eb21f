// The call vocabulary of call scripts, made from the library's export list
// (vetaid.h): one op per export of the collection family, in the list's
// order, then the two lines that only a script has, `entry P` (one
// entry-point record) and `analyse_performs MODE`. The scanner of
// vetaid-cobol emits the same ops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vetaid.h"

// Keeps what it is given for the exports of the collection family and drops
// it for the other perform families: REPLAY_IF_##family(...) inside an
// X-macro of VETAID_PERFORM_EXPORTS.
#define REPLAY_IF_collect(...) __VA_ARGS__
#define REPLAY_IF_analysis(...)
#define REPLAY_IF_results(...)
#define REPLAY_IF_graph(...)

namespace vetaid::replay {

enum class Op : uint8_t {
#define REPLAY_OP(family, ret, name, params) REPLAY_IF_##family(name, )
  VETAID_PERFORM_EXPORTS(REPLAY_OP)
#undef REPLAY_OP
  entry,
  analyse_performs,
};

// The number of arguments of an export, from its type.
template <typename F>
struct ArgCount;
template <typename R, typename... A>
struct ArgCount<R (*)(A...) noexcept> {
  static constexpr uint8_t value = sizeof...(A);
};

struct OpInfo {
  const char* name;  // the export's name; the script's word
  Op op;
  uint8_t argc;      // arguments on a script line
};

// Indexed by Op.
inline constexpr OpInfo OPS[] = {
#define REPLAY_INFO(family, ret, name, params) \
  REPLAY_IF_##family({#name, Op::name, ArgCount<decltype(&::name)>::value}, )
    VETAID_PERFORM_EXPORTS(REPLAY_INFO)
#undef REPLAY_INFO
    {"entry", Op::entry, 1},
    {"analyse_performs", Op::analyse_performs, 1},
};
static_assert(OPS[size_t(Op::entry)].op == Op::entry && OPS[size_t(Op::analyse_performs)].op == Op::analyse_performs);

// The script name of `op`. Cannot fail.
inline const char* op_name(Op op) noexcept { return OPS[size_t(op)].name; }

// The number of arguments of `op`: 0, 1 or 2. Cannot fail.
inline int op_arity(Op op) noexcept { return OPS[size_t(op)].argc; }

}  // namespace vetaid::replay
