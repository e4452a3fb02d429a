// From what Quillory sends for one engine state back to that state: the
// "/COG/" message of the first bundle and the eighteen "/EXP/" values of the
// second. Played again, the state makes Quillory send the same bytes.
#ifndef KDK_SNAPSHOTSTATE_H
#define KDK_SNAPSHOTSTATE_H

#include "kavostate.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kdk {

constexpr std::size_t kExpressionCount = 18;
// The "/EXP/" names in the order they are sent.
extern const char *const kExpressionNames[kExpressionCount];

// Sets state.action and state.actionPower from "/COG/<name>" and its power;
// "/COG/" alone is an action without a name (0). False with *error set for
// an address that is not one of the mental commands.
bool commandToState(std::string_view address, float power, KavoState &state, std::string *error);

// Sets the face of `state` from the "/EXP/" values, in sent order. Returns
// kExpressionCount when every value maps, or the index of the first that no
// state can produce, with *error set: an eye detection that is not a whole
// number, or face actions that would need two different powers of one mask.
std::size_t expressionsToState(const float (&values)[kExpressionCount], KavoState &state, std::string *error);

} // namespace kdk

#endif
