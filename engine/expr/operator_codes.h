/*
 * Holds the operator list as a macro that takes another macro: a user passes its own X and has it
 * applied to each pair in code order. Tables, switches and name lists made this way cover the same
 * operators with the same codes, without a second list to maintain.
 */
#pragma once
// The 121 operators and functions of composite expressions, by code. The
// codes are persisted and written out by name, so the order is fixed; each
// entry is (code, struct name), the struct name being the operator's name.
namespace qor::zo::engine::expr {

// Must grow together with the list below: the codes run from 0 to 120 without a gap, so the count
// is the last code plus one.
inline constexpr int kNumOperators = 121;

}  // namespace qor::zo::engine::expr

// X receives the code and the bare struct name, which it can turn into text with # or use as a
// type; for a type, the expansion has to stand where the names of qor::zo::engine::expr are
// visible. A new operator goes at the end, as 121, because inserting one earlier would shift codes
// already stored.
#define TV_EXPR_OPERATORS(X)                                                                                  \
  X(0, Negate) X(1, Add) X(2, Subtract) X(3, Multiply) X(4, Divide) X(5, ZeroDivide) X(6, Modulo)             \
  X(7, IsEqualTo) X(8, IsEqualToAny) X(9, IsEqualToAll) X(10, IsNotEqualTo) X(11, IsNotEqualToAny)            \
  X(12, IsNotEqualToAll) X(13, IsLessThan) X(14, IsLessThanAny) X(15, IsLessThanAll)                          \
  X(16, IsLessThanOrEqual) X(17, IsLessThanOrEqualAny) X(18, IsLessThanOrEqualAll) X(19, IsGreaterThan)       \
  X(20, IsGreaterThanAny) X(21, IsGreaterThanAll) X(22, IsGreaterThanOrEqual) X(23, IsGreaterThanOrEqualAny)  \
  X(24, IsGreaterThanOrEqualAll) X(25, IsBetween) X(26, IsNull) X(27, IsLike) X(28, IsIn) X(29, IsExists)     \
  X(30, IsLeftOuterJoin) X(31, IsRightOuterJoin) X(32, Chr) X(33, Length) X(34, LengthB) X(35, Instr)         \
  X(36, Concat) X(37, Replace) X(38, Mid) X(39, InitCap) X(40, UCase) X(41, LCase) X(42, Fullw) X(43, Halfw)   \
  X(44, Hiraganaw) X(45, Katakanaw) X(46, LPad) X(47, RPad) X(48, LTrim) X(49, RTrim) X(50, Trim)             \
  X(51, RegexpReplace) X(52, RegexpInstr) X(53, Abs) X(54, Sign) X(55, Sin) X(56, Sinh) X(57, Cos)            \
  X(58, Cosh) X(59, Tan) X(60, Tanh) X(61, Asin) X(62, Acos) X(63, Atan) X(64, Atan2) X(65, Ceil)             \
  X(66, Floor) X(67, Trunc) X(68, Round) X(69, Greatest) X(70, Least) X(71, Exp) X(72, Ln) X(73, Log)         \
  X(74, Power) X(75, Sqrt) X(76, AddYears) X(77, AddMonths) X(78, AddDays) X(79, AddHours) X(80, AddMinutes)  \
  X(81, AddSeconds) X(82, AddMilliSeconds) X(83, AddMicroSeconds) X(84, LastDay) X(85, MonthsBetween)         \
  X(86, NextDay) X(87, Sysdate) X(88, Year) X(89, Month) X(90, Day) X(91, Hour) X(92, Minute) X(93, Second)   \
  X(94, MilliSecond) X(95, MicroSecond) X(96, Week) X(97, Datediff) X(98, Datetrunc) X(99, Coalesce)          \
  X(100, Nullif) X(101, Decode) X(102, Nvl) X(103, Case) X(104, ToChar) X(105, ToNumeric) X(106, ToInt)       \
  X(107, ToDouble) X(108, ToDate) X(109, ToTime) X(110, ToTimestamp) X(111, ToInterval) X(112, ToCompound)    \
  X(113, CastNumeric) X(114, CastInt) X(115, CastChar) X(116, CastTime) X(117, CastTimestamp)                 \
  X(118, CastInterval) X(119, IsDelta) X(120, MakeCompound)
