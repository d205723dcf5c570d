/*
 * Turns formula text into a tree of nodes in the workspace. Parse takes one token at a time and
 * Decide weighs its class against the node on top of the token stack. Reduce moves finished nodes
 * to the operand stack, where each takes its arguments back off, with Convert and Unify settling
 * their types. CloseCall runs once a call's arguments are counted. The first failing status ends
 * the parse and leaves the workspace as it stood.
 */
#include "fclib/parser.h"

#include <cstring>

#include "fclib/date_checks.h"
#include "fclib/function_table.h"
#include "fclib/lexer.h"

namespace tv::fclib {
namespace {

enum class Decision { kShift, kReduce, kMatch, kError };

// Pushes increment the depth first, so entry 0 stays unused, depth 0 means empty and the depth is
// also the index of the top entry.
constexpr std::size_t kStackLimit = kStackEntries - 1;  // entries 1..127

Decision Decide(const Workspace* ws, uint8_t top, uint8_t in) {
  const bool prev_open = ws->previous_class == kClassOpen;
  if (top == kClassOpen && in == kClassClose) {
    return (prev_open && ws->call_level == 0) ? Decision::kError : Decision::kMatch;
  }
  // Everything else after an open parenthesis is shifted, even a binary operator; its missing
  // operand shows up in Reduce.
  if (top == kClassOpen && in != kClassEnd && in != kClassComma) return Decision::kShift;
  if (top == kClassFunction && in != kClassOpen) return Decision::kError;
  if (in == kClassEnd) {
    if (top == kClassStart) return Decision::kMatch;
    return top == kClassOpen ? Decision::kError : Decision::kReduce;
  }
  if (in >= kClassOr && in <= kClassMultiplicative) {
    // A prefix binds tighter than any binary operator: !a=b becomes (!a)=b.
    if (top == kClassPrefix) return Decision::kReduce;
    // Equal classes reduce, so operators of one class group from the left: a*b*c becomes (a*b)*c.
    return in > top ? Decision::kShift : Decision::kReduce;
  }
  if (in == kClassFunction || in == kClassOperand) {
    return top == kClassOperand ? Decision::kError : Decision::kShift;
  }
  if (in == kClassComma) {
    if (ws->call_level == 0 || top == kClassStart) return Decision::kError;
    // The comma reduces whatever stands above the call's parenthesis first, then matches with the
    // argument complete; a comma straight after the parenthesis has no argument before it.
    if (top == kClassOpen) return prev_open ? Decision::kError : Decision::kMatch;
    return Decision::kReduce;
  }
  if (in == kClassPrefix || in == kClassOpen) return Decision::kShift;  // a waiting prefix nests
  if (in == kClassClose) return top == kClassStart ? Decision::kError : Decision::kReduce;
  return Decision::kError;
}

uint16_t TopToken(const Workspace* ws) { return ws->token_stack[ws->token_depth]; }

uint16_t PushToken(Workspace* ws, uint16_t node) {
  if (ws->token_depth >= kStackLimit) return FCL_ERR_LIMIT;
  ws->token_stack[++ws->token_depth] = node;
  return 0;
}

uint16_t PushOperand(Workspace* ws, uint16_t node) {
  if (ws->operand_depth >= kStackLimit) return FCL_ERR_LIMIT;
  ws->operand_stack[++ws->operand_depth] = node;
  return 0;
}

// Converts constant o to a target type (a mask or a unified type).
uint16_t Convert(Workspace* ws, uint16_t o, uint16_t target) {
  // The target is compared for equality, so a mask that allows several types converts nothing and
  // ends in FCL_ERR_TYPE.
  Node* n = NodeAt(ws, o);
  char* text = NodeText(ws, o);
  if (target == FCL_LOGICAL) {
    if (n->kind == kNumberConst) {
      n->type = FCL_LOGICAL;
      return 0;
    }
    if (n->kind == kStringConst && text[0] != '\0' && text[1] == '\0') {
      // Only a one-character text qualifies: "y" becomes "1" and "N" becomes "0", while "Yes" is
      // refused.
      const char c = text[0];
      if (c == 'Y' || c == 'y' || c == 'N' || c == 'n') {
        text[0] = (c == 'Y' || c == 'y') ? '1' : '0';
        n->type = FCL_LOGICAL;
        return 0;
      }
    }
    return FCL_ERR_TYPE;
  }
  if (target == FCL_DATE && n->kind == kStringConst) {
    const std::size_t len = std::strlen(text);
    char buf[16];
    // Normalising a copy leaves the node untouched when the text is refused; the length test keeps
    // the copy, at most 11 bytes with its zero, inside buf.
    if (len > 10) return FCL_ERR_TYPE;
    std::memcpy(buf, text, len + 1);
    if (NormaliseDateText(buf) != 0) return FCL_ERR_TYPE;
    std::memcpy(text, buf, 9);  // six-byte texts were given room for nine
    n->type = FCL_DATE;
    return 0;
  }
  if (target == FCL_TIME && n->kind == kStringConst) {
    if (CheckTimeText(text) != 0) return FCL_ERR_TYPE;
    n->type = FCL_TIME;
    return 0;
  }
  return FCL_ERR_TYPE;
}

// Looks at the node's own kind only. The cast is needed because NodeAt takes a mutable workspace.
bool CallOrVariable(const Workspace* ws, uint16_t o) {
  const uint8_t kind = NodeAt(const_cast<Workspace*>(ws), o)->kind;
  return kind == kVariableRef || kind == kCall;
}

// Mirroring comes first because the leftmost argument sets the type: with a date variable D,
// "20240131" < D becomes D > "20240131", and the constant is converted to a date. Unmirrored, D
// would have to become a string, which Convert refuses for anything but constants.
uint16_t Unify(Workspace* ws, uint16_t off) {
  Node* n = NodeAt(ws, off);
  if (n->cls == kClassCompare && n->argc == 2) {
    const uint16_t a0 = NodeArg(ws, off, 0), a1 = NodeArg(ws, off, 1);
    if (!CallOrVariable(ws, a0) && CallOrVariable(ws, a1)) {
      SetNodeArg(ws, off, 0, a1);
      SetNodeArg(ws, off, 1, a0);
      const char* name = nullptr;
      switch (n->kind) {
        case kGt:
          n->kind = kLt;
          name = "LT";
          break;
        case kLt:
          n->kind = kGt;
          name = "GT";
          break;
        case kGe:
          n->kind = kLe;
          name = "LE";
          break;
        case kLe:
          n->kind = kGe;
          name = "GE";
          break;
        default: break;
      }
      if (name != nullptr) std::memcpy(NodeText(ws, off), name, 3);
    }
  }
  // Under rule 3 the first argument keeps its own type and the second is the reference for the
  // rest, so at least two are needed.
  const int first = n->rule == 3 ? 1 : 0;
  if (n->argc <= first) return FCL_ERR_TYPE;
  const uint8_t reference = NodeAt(ws, NodeArg(ws, off, first))->type;
  for (int i = first + 1; i < n->argc; ++i) {
    const uint16_t a = NodeArg(ws, off, i);
    if (NodeAt(ws, a)->type != reference && Convert(ws, a, reference) != 0) return FCL_ERR_TYPE;
  }
  if (n->rule == 2 || n->rule == 3) n->type = reference;
  return 0;
}

uint16_t Reduce(Workspace* ws) {
  const uint16_t off = ws->token_stack[ws->token_depth--];
  Node* n = NodeAt(ws, off);
  // A leaf becomes an operand itself. A placeholder just vanishes, since the call it stands for is
  // already on the operand stack.
  if (n->argc == 0) return n->kind == kPlaceholder ? 0 : PushOperand(ws, off);
  // The last argument lies on top, so the slots are filled from right to left.
  for (int i = n->argc - 1; i >= 0; --i) {
    if (ws->operand_depth == 0) return FCL_ERR_SYNTAX;
    const uint16_t o = ws->operand_stack[ws->operand_depth];
    const uint16_t mask = NodeMask(ws, off, i);
    if ((NodeAt(ws, o)->type & mask) == 0) {
      // Only function arguments are converted to fit their mask; an operator's operand must fit as
      // it is.
      if (n->cls != kClassFunction) return FCL_ERR_TYPE;
      if (const uint16_t st = Convert(ws, o, mask); st != 0) return st;
    }
    --ws->operand_depth;
    SetNodeArg(ws, off, i, o);
  }
  if (n->rule != 0 && Unify(ws, off) != 0) return FCL_ERR_TYPE;
  if (const uint16_t st = PushOperand(ws, off); st != 0) return st;
  // Tested after Unify, which may have swapped the sides. A call on the left sets the flag too.
  if (n->cls == kClassCompare && NodeAt(ws, NodeArg(ws, off, 0))->kind != kVariableRef) {
    ws->compile_flags |= kFlagCompareNotVariable;
  }
  return 0;
}

// The closing parenthesis of a call: the overload for the counted
// arguments, the reduction, and a placeholder inside an enclosing call.
uint16_t CloseCall(Workspace* ws) {
  const uint16_t f = TopToken(ws);
  const int counted = ws->argument_counts[ws->call_level];
  // The node was made before its arguments were known, so a differing count means looking for
  // another record of the same name.
  if (NodeAt(ws, f)->argc != counted) {
    const char* name = NodeText(ws, f);
    const int record = FindByNameAndCount(name, counted);
    if (record == 0 || (counted == 0 && RecordAt(record)->argument_count != 0)) return FCL_ERR_TYPE;
    uint16_t replacement = 0;
    if (MakeRecordNode(ws, kCall, record, counted, name, &replacement) != 0) return FCL_ERR_TYPE;
    ws->token_stack[ws->token_depth] = replacement;
  }
  if (const uint16_t st = Reduce(ws); st != 0) return st;
  // Still inside another call: the placeholder marks the inner call's place on the token stack,
  // above the outer parenthesis.
  if (ws->call_level != 1) {
    uint16_t placeholder = 0;
    if (const uint16_t st = MakeLeaf(ws, kPlaceholder, 0, "", 0, 1, &placeholder); st != 0) return st;
    if (const uint16_t st = PushToken(ws, placeholder); st != 0) return st;
  }
  --ws->call_level;
  return 0;
}

}  // namespace

uint16_t Parse(Workspace* ws) {
  uint16_t start = 0;
  if (const uint16_t st = MakeLeaf(ws, kStart, 0, "", 0, 1, &start); st != 0) return st;
  ws->token_depth = 0;
  ws->operand_depth = 0;
  // The stack was just emptied, so this push cannot reach the limit.
  PushToken(ws, start);
  ws->previous_class = kClassStart;
  ws->call_level = 0;
  while (true) {
    uint16_t token = 0;
    bool have = false;
    if (const uint16_t st = NextToken(ws, &token, &have); st != 0) return st;
    if (!have) continue;
    const uint8_t cls = NodeAt(ws, token)->cls;
    // The first token of an argument makes the count 1 and each comma adds one: F() stays at 0,
    // F(a,b) reaches 2. Parentheses are left out so that the call's own pair does not count.
    if (ws->call_level > 0 && ws->argument_counts[ws->call_level] == 0 && cls != kClassOpen && cls != kClassClose) {
      ws->argument_counts[ws->call_level] = 1;
    }
    Decision d;
    // The same token is weighed again after each reduction. previous_class must still describe the
    // token before it, so it is updated only after the loop.
    while ((d = Decide(ws, NodeAt(ws, TopToken(ws))->cls, cls)) == Decision::kReduce) {
      if (const uint16_t st = Reduce(ws); st != 0) return st;
    }
    if (d == Decision::kError) return FCL_ERR_SYNTAX;
    ws->previous_class = cls;
    if (d == Decision::kShift) {
      // Checked before the push so that call_level stays a valid index into argument_counts.
      if (cls == kClassFunction && ws->call_level >= kMaxCalls) return FCL_ERR_LIMIT;
      if (const uint16_t st = PushToken(ws, token); st != 0) return st;
      if (cls == kClassFunction) ws->argument_counts[++ws->call_level] = 0;
      continue;
    }
    // Match.
    if (cls == kClassComma) {
      ++ws->argument_counts[ws->call_level];
      continue;
    }
    if (cls == kClassEnd) {
      // More than one operand means values with no operator between them: (a) b leaves two and
      // fails here.
      return (TopToken(ws) == start && ws->operand_depth == 1) ? 0 : FCL_ERR_SYNTAX;
    }
    // Popping the parenthesis uncovers what stood before it, a function name or a prefix.
    --ws->token_depth;  // the opening parenthesis
    if (NodeAt(ws, TopToken(ws))->cls == kClassFunction) {
      if (const uint16_t st = CloseCall(ws); st != 0) return st;
    }
    // The group or outermost call completes this prefix's operand. One prefix is reduced here;
    // others beneath it wait for the next token.
    if (NodeAt(ws, TopToken(ws))->cls == kClassPrefix) {
      if (const uint16_t st = Reduce(ws); st != 0) return st;
    }
  }
}

}  // namespace tv::fclib
