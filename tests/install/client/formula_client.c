/* A C client of the installed formula, decimal and double formatting
   libraries: a formula over two fields the host's callback supplies, in the
   double and in the decimal number mode, decimal arithmetic, and a double's
   text. Prints nothing and exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include "fclib/fcl.h"
#include "fclib/number.h"
#include "platform/export.h"
#include "support/fpformat/fpformat.h"

static int failures = 0;

static void Expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAIL %s\n", what);
    ++failures;
  }
}

/* The host's fields: [PRICE] the double 12.5, [QTY] the signed 32-bit 4.
   context counts the calls. */
static uint16_t Fields(void* context, const char* name, void* datum, uint16_t* kind) {
  ++*(int*)context;
  if (strcmp(name, "PRICE") == 0) {
    const double price = 12.5;
    if (datum != NULL) memcpy(datum, &price, sizeof price);
    *kind = datum != NULL ? (uint16_t)(0x8000 | FCL_NUMBER) : FCL_NUMBER;
    return 0;
  }
  if (strcmp(name, "QTY") == 0) {
    const int32_t quantity = 4;
    if (datum != NULL) memcpy(datum, &quantity, sizeof quantity);
    *kind = datum != NULL ? (uint16_t)(0xC000 | FCL_NUMBER) : FCL_NUMBER;
    return 0;
  }
  return 1; /* unknown to the host */
}

static void FormulaOverFields(void) {
  FCLHANDLE workspace = FCLCREATEHANDLE();
  unsigned char code[FCL_CODE_MAX];
  unsigned char result[FCL_VALUE_MAX];
  uint16_t length = 0;
  int calls = 0;
  double value = 0;
  Expect(workspace != NULL, "a workspace");

  /* Number mode 0 (after loading): numbers are doubles. */
  Expect(FCLMODE() == 0, "the double mode after loading");
  Expect(FCLCOMPILE2(Fields, &calls, "[PRICE] * [QTY] + 1", code, &length, workspace) == 0, "compile");
  Expect(FCLEXECUTE2(Fields, &calls, code, result, workspace) == 0, "execute");
  memcpy(&value, result + 1, sizeof value);
  Expect(result[0] == FCL_NUMBER && value == 51.0, "[PRICE] * [QTY] + 1 is 51");
  Expect(calls == 4, "two names asked at compile time, two values at execution");
  Expect(FCLCOMPILE2(Fields, &calls, "[NOSUCH] + 1", code, &length, workspace) == FCL_ERR_NAME,
         "an unknown field");
  Expect(FCLCOMPILE2(Fields, &calls, "LEN(\"\xC3\xA9\")", code, &length, workspace) == 0 &&
             FCLEXECUTE2(Fields, &calls, code, result, workspace) == 0,
         "LEN");
  memcpy(&value, result + 1, sizeof value);
  Expect(value == 2.0, "LEN counts bytes");

  /* Any other mode: numbers are decimal texts, computed without rounding. */
  FCLSETMODE(1);
  Expect(FCLCOMPILE2(Fields, &calls, "[PRICE] * [QTY] / 3", code, &length, workspace) == 0 &&
             FCLEXECUTE2(Fields, &calls, code, result, workspace) == 0,
         "a decimal formula");
  {
    NUMBER n;
    char text[NUM_TEXT_SIZE];
    NumFromStr(&n, (const char*)result + 1);
    Expect(result[0] == FCL_NUMBER && strcmp(NumToStr(&n, text, 0, 4), "16.6666") == 0,
           "50 / 3 in decimals, cut");
  }
  FCLSETMODE(0);
  FCLRELEASEHANDLE(workspace);
}

static void Decimals(void) {
  NUMBER a, b;
  char text[NUM_TEXT_SIZE];
  NumFromStr(&a, "12345678901234567890.125");
  NumFromStr(&b, "0.875");
  NumAdd(&a, &b);
  Expect(strcmp(NumToStr(&a, text, 0, -1), "12345678901234567891") == 0, "a sum of twenty digits");
  NumFromStr(&a, "2");
  NumFromInt(&b, 3);
  NumDiv(&a, &b);
  Expect(strcmp(NumToStr(&a, text, 0, 6), "0.666666") == 0, "2 / 3 is cut, not rounded");
  NumFromStr(&a, "12.5abc");
  Expect(strcmp(NumToStr(&a, text, 0, -1), "12.5") == 0, "the valid prefix of a text");
  Expect(NumType() == 5 && NumSize() == 28, "the decimal mode");
}

static void DoubleText(void) {
  char text[64];
  Expect(strcmp(gTVdtoa(text, sizeof text, "%.3e", 1.5), "1.500e+000") == 0, "three exponent digits");
  Expect(strcmp(gTVdtoa(text, 4, "%f", 1.5), "1.5") == 0, "a cut text");
}

int main(void) {
  FormulaOverFields();
  Decimals();
  DoubleText();
  return failures == 0 ? 0 : 1;
}
