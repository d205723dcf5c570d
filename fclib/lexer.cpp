/*
 * Turns formula text into parse-tree nodes, one token at a time. NextToken skips blanks and picks
 * a scanner by the first byte and by previous_class. The scanner checks the text, often by way of
 * the token_text buffer, has MakeLeaf or MakeRecordNode place a node in the pool and moves
 * ws->cursor past what it read. Operators and calls take argument count, result type and masks
 * from the function table, while fields and variables get their type from the workspace callback.
 * compile_flags gathers what was met. previous_class is only read here, so the caller must keep it
 * current between calls.
 */
#include "fclib/lexer.h"

#include <cstdio>
#include <cstring>

#include "fclib/crt.h"
#include "fclib/function_table.h"

namespace tv::fclib {
namespace {

constexpr uint16_t kSyntax = FCL_ERR_SYNTAX;
// kStringLimit is tested with > and the other two with >=, so 523 content bytes pass, but only 524
// bytes of a name and 526 characters of a number or marked name. The string and name scanners test
// after storing, so token_text needs room for a few bytes beyond the limit.
constexpr std::size_t kStringLimit = 523;  // content bytes of a string constant
constexpr std::size_t kNameLimit = 525;    // field and identifier characters
constexpr std::size_t kLongLimit = 527;    // number constants, marked calls

// Character classes of the lexer.
enum CharClassBits : uint8_t {
  kCharOther = 1,
  kCharPunct = 2,
  kCharSpace = 4,
  kCharDigit = 8,
  kCharWord = 16,
  kCharLead = 32,
};

// Lead bytes are sorted out first, because the later tests only make sense for a single-byte
// character. The underscore counts as a word character, and only the blank is kCharSpace, so a tab
// is not skipped between tokens.
uint8_t CharClass(unsigned char c) {
  const ByteType t = StartByteType(c);
  if (t == ByteType::kLead) return kCharLead;
  if (t != ByteType::kSingle || IsCntrl(c)) return kCharOther;
  if (IsPunct(c) && c != '_') return kCharPunct;
  if (c == ' ') return kCharSpace;
  if (IsDigit(c)) return kCharDigit;
  return kCharWord;
}

unsigned char At(const Workspace* ws, std::size_t i) { return static_cast<unsigned char>(ws->cursor[i]); }

// Separates two readings of the same text: after an operand or a closing parenthesis "-" subtracts
// and a word must be AND or OR; elsewhere "-" is a sign and a word is a name.
bool AfterOperand(const Workspace* ws) {
  return ws->previous_class == kClassOperand || ws->previous_class == kClassClose;
}

// A three-letter name with two arguments is charged 3 + 14 + 20 = 37 bytes, though it fills only 6
// + 8 + 4 = 18.
uint16_t Charge(std::size_t text_length, int argc) {
  return static_cast<uint16_t>(text_length + 14 + 10 * static_cast<std::size_t>(argc));
}

// Takes room for a node: charges the pool and places it at an even offset.
uint16_t Allocate(Workspace* ws, std::size_t text_length, std::size_t capacity, int argc, uint16_t* off) {
  const std::size_t charged = Charge(text_length, argc);
  // Tested before anything changes, so a node that does not fit leaves both counters as they were.
  if (ws->pool_used + charged > kNodePool) return FCL_ERR_POOL;
  const std::size_t start = (ws->pool_physical + 1u) & ~std::size_t{1};
  // Only the charge is tested against the pool, so these bytes plus padding must not exceed it.
  // For a leaf that means a capacity of at most length + 7: a six-byte string with capacity 9
  // takes 15 bytes and at most one of padding, and is charged 20.
  const std::size_t bytes = sizeof(Node) + 4 * static_cast<std::size_t>(argc) + capacity;
  ws->pool_used = static_cast<uint16_t>(ws->pool_used + charged);
  ws->pool_physical = static_cast<uint16_t>(start + bytes);
  *off = static_cast<uint16_t>(start);
  return 0;
}

// kind goes to the callback holding the preset, field or variable, and comes back with the type in
// its low byte; the high byte is dropped. A missing callback, a nonzero answer and a type that is
// no value type all give the same name error.
uint16_t QueryType(Workspace* ws, const char* name, uint16_t preset, uint8_t* type) {
  if (ws->callback == nullptr) return FCL_ERR_NAME;
  uint16_t kind = preset;
  if (ws->callback(ws->context, name, nullptr, &kind) != 0) return FCL_ERR_NAME;
  const unsigned t = kind & 0xFFu;
  if (!IsValueType(t)) return FCL_ERR_NAME;
  *type = static_cast<uint8_t>(t);
  return 0;
}

// For kEnd the length is 0, so the cursor stays on the terminating zero and a further call yields
// the end token again.
uint16_t Simple(Workspace* ws, uint8_t kind, std::size_t length, uint16_t* node) {
  const uint16_t st = MakeLeaf(ws, kind, 0, ws->cursor, length, length + 1, node);
  ws->cursor += length;
  return st;
}

// The node's text is the record name, not the symbol read: "&&" and "and" both give "AND". The
// length read therefore comes separately in consumed.
uint16_t Operator(Workspace* ws, uint8_t kind, const char* record_name, std::size_t consumed, uint16_t flag,
                  uint16_t* node) {
  const int record = FindByName(record_name);
  if (record == 0) return FCL_ERR_FUNCTION;
  const uint16_t st = MakeRecordNode(ws, kind, record, RecordAt(record)->argument_count, record_name, node);
  if (st != 0) return st;
  ws->cursor += consumed;
  ws->compile_flags |= flag;
  return 0;
}

// Appends the character c (read at i - 1) to the token text, with its trail
// byte when it is a lead byte. False when the trail byte is missing.
bool TakeCharacter(Workspace* ws, unsigned char c, std::size_t* i, std::size_t* n) {
  ws->token_text[(*n)++] = static_cast<char>(c);
  if (!IsLeadByte(c)) return true;
  // The trail byte is taken together with its lead byte, so one that has the value of a quote,
  // bracket or backslash neither ends the scan nor starts an escape. A zero is refused, or the
  // scan would run past the end of the formula.
  const unsigned char trail = At(ws, *i);
  if (trail == 0 || IsCntrl(trail)) return false;
  ws->token_text[(*n)++] = static_cast<char>(trail);
  ++*i;
  return true;
}

// Scans a quoted constant after its opening quote into the token text;
// *length receives the content's bytes, *consumed the bytes read.
uint16_t ScanQuoted(Workspace* ws, char quote, std::size_t* length, std::size_t* consumed) {
  std::size_t i = 1, n = 0;
  while (true) {
    unsigned char c = At(ws, i);
    if (c == static_cast<unsigned char>(quote)) break;
    // The closing quote is looked for before this step, so an escaped quote is content. The byte
    // after a backslash stands for itself; there are no codes such as \n for a new line.
    if (c == '\\') c = At(ws, ++i);
    // An unclosed constant ends here, on the terminating zero.
    if (c == 0 || IsCntrl(c)) return kSyntax;
    ++i;
    if (!TakeCharacter(ws, c, &i, &n) || n > kStringLimit) return kSyntax;
  }
  ws->token_text[n] = '\0';
  *length = n;
  *consumed = i + 1;
  return 0;
}

uint16_t StringConstant(Workspace* ws, uint16_t* node) {
  std::size_t length = 0, consumed = 0;
  if (const uint16_t st = ScanQuoted(ws, '"', &length, &consumed); st != 0) return st;
  // A six-byte text may become an eight-digit date.
  const std::size_t capacity = length == 6 ? 9 : length + 1;
  if (const uint16_t st = MakeLeaf(ws, kStringConst, FCL_STRING, ws->token_text, length, capacity, node); st != 0) {
    return st;
  }
  // consumed counts both quotes and every escaping backslash, so it can exceed length by more than
  // two.
  ws->cursor += consumed;
  return 0;
}

uint16_t CharacterConstant(Workspace* ws, uint16_t* node) {
  std::size_t length = 0, consumed = 0;
  if (const uint16_t st = ScanQuoted(ws, '\'', &length, &consumed); st != 0) return st;
  // Exactly one byte is allowed, so an empty constant and a two-byte character are syntax errors.
  // 'A' becomes the number constant "65".
  if (length != 1) return kSyntax;
  char text[4];
  const int n = std::snprintf(text, sizeof text, "%u", static_cast<unsigned char>(ws->token_text[0]));
  if (const uint16_t st = MakeLeaf(ws, kNumberConst, FCL_NUMBER, text, static_cast<std::size_t>(n),
                                   static_cast<std::size_t>(n) + 1, node);
      st != 0) {
    return st;
  }
  ws->cursor += consumed;
  return 0;
}

uint16_t NumberConstant(Workspace* ws, uint16_t* node) {
  // State 0 is before anything is read, 1 after a sign or digit, 2 after the point. A sign counts
  // only in state 0, so "1-2" stops after "1"; "5." and ".5" pass, "1.2.3" is refused at its
  // second point.
  int state = 0;
  std::size_t n = 0, digits = 0;
  while (true) {
    if (n >= kLongLimit) return kSyntax;
    const unsigned char c = At(ws, n);
    if (IsDigit(c)) {
      ++digits;
      if (state == 0) state = 1;
    } else if (state == 0 && (c == '+' || c == '-')) {
      state = 1;
    } else if (c == '.') {
      if (state == 2) return kSyntax;
      state = 2;
    } else if (state == 0) {
      return kSyntax;
    } else {
      break;
    }
    ++n;
  }
  // Catches "+", "-." and ".", which get through the states without a digit.
  if (digits == 0) return kSyntax;
  const uint16_t st = MakeLeaf(ws, kNumberConst, FCL_NUMBER, ws->cursor, n, n + 1, node);
  if (st == 0) ws->cursor += n;
  return st;
}

uint16_t FieldReference(Workspace* ws, uint16_t* node) {
  std::size_t i = 1, n = 0;
  while (true) {
    unsigned char c = At(ws, i);
    if (c == ']') break;
    if (c == 0 || IsCntrl(c)) return kSyntax;
    // Only before "]" is the backslash dropped: [a\]b] names a]b, while [a\b] keeps its backslash
    // and names a\b.
    if (c == '\\' && At(ws, i + 1) == ']') {
      c = ']';
      ++i;
    } else if (c == '\\') {
      ws->token_text[n++] = '\\';
      c = At(ws, ++i);
      if (c == 0 || IsCntrl(c)) return kSyntax;
    }
    ++i;
    if (!TakeCharacter(ws, c, &i, &n) || n >= kNameLimit) return kSyntax;
  }
  if (n == 0) return kSyntax;
  ws->token_text[n] = '\0';
  uint8_t type = 0;
  // The type is asked for first, so an unknown field takes no room in the pool.
  if (const uint16_t st = QueryType(ws, ws->token_text, FCL_FIELD, &type); st != 0) return st;
  if (const uint16_t st = MakeLeaf(ws, kFieldRef, type, ws->token_text, n, n + 1, node); st != 0) return st;
  ws->cursor += i + 1;
  return 0;
}

uint16_t CallNode(Workspace* ws, const char* name, uint16_t* node) {
  const int record = FindByName(name);
  if (record == 0) return FCL_ERR_FUNCTION;
  // The slots are those of the first record with this name; how many arguments the formula passes
  // is not known yet.
  const uint16_t st = MakeRecordNode(ws, kCall, record, RecordAt(record)->argument_count, name, node);
  if (st == 0) ws->compile_flags |= kFlagCall;
  return st;
}

// The name may hold neither lead bytes nor a point. Unlike in Identifier, a leading underscore is
// let through to the table lookup.
uint16_t MarkedCall(Workspace* ws, uint16_t* node) {
  std::size_t i = 1, n = 0;
  if (CharClass(At(ws, i)) != kCharWord) return kSyntax;
  while (true) {
    const uint8_t cls = CharClass(At(ws, i));
    if (cls != kCharWord && cls != kCharDigit) break;
    ws->token_text[n++] = static_cast<char>(At(ws, i++));
    if (n >= kLongLimit) return kSyntax;
  }
  ws->token_text[n] = '\0';
  while (CharClass(At(ws, i)) == kCharSpace) ++i;
  if (At(ws, i) != '(') return kSyntax;
  if (const uint16_t st = CallNode(ws, ws->token_text, node); st != 0) return st;
  // i covers the "@", the name and any blanks, so the cursor rests on "(", which becomes the next
  // token.
  ws->cursor += i;
  return 0;
}

uint16_t Identifier(Workspace* ws, uint16_t* node) {
  std::size_t n = 0;
  bool dot = false;
  while (true) {
    const unsigned char c = At(ws, n);
    const uint8_t cls = CharClass(c);
    if (cls == kCharWord || cls == kCharDigit) {
      ws->token_text[n] = static_cast<char>(c);
      n += 1;
    } else if (cls == kCharLead) {
      const unsigned char trail = At(ws, n + 1);
      if (trail == 0) return kSyntax;
      ws->token_text[n] = static_cast<char>(c);
      ws->token_text[n + 1] = static_cast<char>(trail);
      n += 2;
    } else if (c == '.') {
      // One point is allowed inside a name: "a.b" is a single variable, "a.b.c" a syntax error.
      if (dot) return kSyntax;
      dot = true;
      ws->token_text[n] = '.';
      n += 1;
    } else {
      break;
    }
    if (n >= kNameLimit) return kSyntax;
  }
  // n is at least 1, since NextToken comes here only on a word character or lead byte.
  if (ws->token_text[n - 1] == '.') return kSyntax;
  ws->token_text[n] = '\0';
  std::size_t look = n;
  while (CharClass(At(ws, look)) == kCharSpace) ++look;
  if (At(ws, look) == '(') {
    // Names with a point or a leading underscore can be variables but not calls.
    if (dot || ws->token_text[0] == '_') return kSyntax;
    if (const uint16_t st = CallNode(ws, ws->token_text, node); st != 0) return st;
    ws->cursor += n;
    return 0;
  }
  uint8_t type = 0;
  if (const uint16_t st = QueryType(ws, ws->token_text, FCL_VARIABLE, &type); st != 0) return st;
  if (const uint16_t st = MakeLeaf(ws, kVariableRef, type, ws->token_text, n, n + 1, node); st != 0) {
    return st;
  }
  ws->cursor += n;
  ws->compile_flags |= kFlagVariable;
  return 0;
}

struct Symbol {
  const char* text;
  const char* record;
  uint8_t kind;
};

// The first match wins, so two-character symbols must stand before the single ones they begin
// with. With "<" first, "<=" would give LT and leave "=" behind.
constexpr Symbol kComparisons[] = {
    {"==", "EQ", kEq}, {"<>", "NE", kNe}, {"!=", "NE", kNe}, {"<=", "LE", kLe}, {"=<", "LE", kLe},
    {">=", "GE", kGe}, {"=>", "GE", kGe}, {"<", "LT", kLt},  {">", "GT", kGt},  {"=", "EQ", kEq},
};

constexpr Symbol kLogicals[] = {{"OR", "OR", kOr}, {"||", "OR", kOr}, {"AND", "AND", kAnd}, {"&&", "AND", kAnd}};

// Only the formula's letters are raised to capitals, so table symbols must be written in capitals.
// What follows the symbol is not looked at: "AND2" matches AND.
bool Matches(const Workspace* ws, const char* symbol, bool ignore_case) {
  for (std::size_t i = 0; symbol[i] != '\0'; ++i) {
    unsigned char c = At(ws, i);
    if (ignore_case && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(symbol[i])) return false;
  }
  return true;
}

uint16_t Comparison(Workspace* ws, uint16_t* node) {
  for (const Symbol& s : kComparisons) {
    if (Matches(ws, s.text, false)) return Operator(ws, s.kind, s.record, std::strlen(s.text), kFlagCompare, node);
  }
  return kSyntax;
}

uint16_t Logical(Workspace* ws, uint16_t* node) {
  for (const Symbol& s : kLogicals) {
    if (Matches(ws, s.text, true)) {
      return Operator(ws, s.kind, s.record, std::strlen(s.text), s.kind == kOr ? kFlagOr : kFlagAnd, node);
    }
  }
  // A lone "&" or "|" ends here, as does any other word after an operand, such as the b in "a b".
  return kSyntax;
}

uint16_t Arithmetic(Workspace* ws, uint16_t* node) {
  switch (At(ws, 0)) {
    case '+': return Operator(ws, kAdd, "ADD", 1, kFlagArithmetic, node);
    case '-': return Operator(ws, kSub, "SUB", 1, kFlagArithmetic, node);
    case '*': return Operator(ws, kMul, "MUL", 1, kFlagArithmetic, node);
    case '/': return Operator(ws, kDiv, "DIV", 1, kFlagArithmetic, node);
    // Reached for "%", the one other character NextToken sends here.
    default: return Operator(ws, kMod, "MOD", 1, kFlagArithmetic, node);
  }
}

uint16_t Prefix(Workspace* ws, uint16_t* node, bool* have) {
  if (At(ws, 0) == '!') return Operator(ws, kPrefix, "NOT", 1, kFlagArithmetic, node);
  std::size_t n = 0, minus = 0;
  while (At(ws, n) == '+' || At(ws, n) == '-') {
    if (At(ws, n) == '-') ++minus;
    ++n;
  }
  // An even number of minus signs changes nothing: "+x" and "--x" skip the signs and leave *node
  // unset. An odd number, as in "-+x" or "---x", gives one NEG node for the whole run.
  if (minus % 2 == 0) {
    ws->cursor += n;
    *have = false;
    return 0;
  }
  return Operator(ws, kPrefix, "NEG", n, kFlagArithmetic, node);
}

}  // namespace

uint8_t ClassOfKind(uint8_t kind) {
  // Indexed by token kind, so it must follow the order of TokenKind; the six comparisons, kinds 4
  // to 9, share class 4.
  static constexpr uint8_t kClasses[26] = {0, 1, 2, 3, 4, 4, 4, 4, 4, 4,  5,  5,  6,
                                           6, 6, 7, 8, 9, 9, 9, 9, 9, 10, 10, 11, 12};
  return kind < 26 ? kClasses[kind] : static_cast<uint8_t>(kClassOperand);
}

uint16_t NodeMask(Workspace* ws, uint16_t off, int i) {
  uint16_t v;
  std::memcpy(&v, ws->pool + off + sizeof(Node) + 2 * i, 2);
  return v;
}

// With two arguments the masks lie 6 and 8 bytes after off, the arguments at 10 and 12, the text
// at 14. i is not checked and must be below argc.
uint16_t NodeArg(Workspace* ws, uint16_t off, int i) {
  uint16_t v;
  std::memcpy(&v, ws->pool + off + sizeof(Node) + 2 * (NodeAt(ws, off)->argc + i), 2);
  return v;
}

void SetNodeArg(Workspace* ws, uint16_t off, int i, uint16_t arg) {
  std::memcpy(ws->pool + off + sizeof(Node) + 2 * (NodeAt(ws, off)->argc + i), &arg, 2);
}

char* NodeText(Workspace* ws, uint16_t off) {
  return reinterpret_cast<char*>(ws->pool + off + sizeof(Node) + 4 * NodeAt(ws, off)->argc);
}

uint16_t MakeLeaf(Workspace* ws, uint8_t kind, uint8_t type, const char* text, std::size_t length, std::size_t capacity,
                  uint16_t* off) {
  if (capacity < length + 1) capacity = length + 1;
  if (const uint16_t st = Allocate(ws, length, capacity, 0, off); st != 0) return st;
  Node* n = NodeAt(ws, *off);
  *n = Node{ClassOfKind(kind), kind, type, 0, 0, 0};
  char* t = NodeText(ws, *off);
  // The text may point into the formula, where no zero follows the token, so it is copied by
  // length and terminated separately.
  std::memcpy(t, text, length);
  t[length] = '\0';
  return 0;
}

uint16_t MakeRecordNode(Workspace* ws, uint8_t kind, int record, int argc, const char* text, uint16_t* off) {
  const FunctionRecord* r = RecordAt(record);
  const std::size_t length = std::strlen(text);
  if (const uint16_t st = Allocate(ws, length, length + 1, argc, off); st != 0) return st;
  // The header must be written first: SetNodeArg and NodeText work out their positions from its
  // argc.
  Node* n = NodeAt(ws, *off);
  *n = Node{ClassOfKind(kind),          kind, static_cast<uint8_t>(r->result_type), static_cast<uint8_t>(r->rule),
            static_cast<uint8_t>(argc), 0};
  for (int i = 0; i < argc; ++i) {
    const uint16_t mask = i < kMaxArguments ? r->masks[i] : 0;
    std::memcpy(ws->pool + *off + sizeof(Node) + 2 * i, &mask, 2);
    SetNodeArg(ws, *off, i, 0);
  }
  std::memcpy(NodeText(ws, *off), text, length + 1);
  return 0;
}

uint16_t NextToken(Workspace* ws, uint16_t* node, bool* have) {
  *have = true;
  while (CharClass(At(ws, 0)) == kCharSpace) ++ws->cursor;
  const unsigned char c = At(ws, 0);
  switch (c) {
    case '\0': return Simple(ws, kEnd, 0, node);
    case '[': return FieldReference(ws, node);
    case '@': return MarkedCall(ws, node);
    case '"': return StringConstant(ws, node);
    case '\'': return CharacterConstant(ws, node);
    case '(': return Simple(ws, kOpen, 1, node);
    case ')': return Simple(ws, kClose, 1, node);
    case ',': return Simple(ws, kComma, 1, node);
    case '<':
    case '=':
    case '>': return Comparison(ws, node);
    case '!': return At(ws, 1) == '=' ? Comparison(ws, node) : Prefix(ws, node, have);
    case '%':
    case '*':
    case '/': return Arithmetic(ws, node);
    case '+':
    case '-': {
      if (AfterOperand(ws)) return Arithmetic(ws, node);
      const unsigned char next = At(ws, 1);
      // A sign before a digit or point belongs to the constant, so "(-5" holds one number. A sign
      // at the very end goes the same way and is refused there for want of digits. "--5" goes to
      // Prefix instead.
      if (next == '.' || IsDigit(next) || next == '\0') return NumberConstant(ws, node);
      return Prefix(ws, node, have);
    }
    case '&':
    case '|': return Logical(ws, node);
    default: break;
  }
  if (c == '.' || IsDigit(c)) return NumberConstant(ws, node);
  const uint8_t cls = CharClass(c);
  if (cls == kCharDigit || cls == kCharWord || cls == kCharLead) {
    return AfterOperand(ws) ? Logical(ws, node) : Identifier(ws, node);
  }
  return kSyntax;
}

}  // namespace tv::fclib
