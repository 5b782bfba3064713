// The table of the English trace. The Russian side is made from the same
// UTF-8 source text as the routines' own constants, so it is their bytes;
// a test runs every routine with an English sink and finds no byte of the
// Russian texts left.
#include "english.h"

#include <cstring>

#include <dfp/platform.h>

namespace dfp::detail {

namespace {

struct EnglishFormat {
  const char* russian;
  const char* english;
};

// The Russian texts, as the routines spell them.
constexpr auto kMethodHeader = cp1251(u8"\n\t     Метод Д Ф П \n");
constexpr auto kCoefficientHeader = cp1251(u8"\n\t    Коэффициенты функции F(a,x)=%7.3g+\n");
constexpr auto kIterationLine = cp1251(u8"\n\n\tРешение на %u-ой итерации - al=%7.3g; dlt=%7.3g\n");
constexpr auto kMatrixHeader = cp1251(u8"\n\tf0=%8.3g; f1=%8.3g.\n\nМатрица направления - H(3,3) \n");
constexpr auto kPassBound = cp1251(u8"\n\t Достигнут предел числа итераций %u\n");
constexpr auto kGradientHeader = cp1251(u8"\n\t    Градиент f(x) =");
constexpr auto kAlyzmVector = cp1251(u8"\n\tp/p alyzm: Вектор d[%u]=");
constexpr auto kRootsOfDegree = cp1251(u8"\n\tКорни полинома степени %u\n");
constexpr auto kFactorTable = cp1251(u8"\n\tКоэффициенты разложения полинома-массив T\n");

// Every number printed right after another without a blank in between gets
// one in front, so a number wider than its field never runs into the last.
constexpr EnglishFormat kTable[] = {
    {kMethodHeader.c_str(), "\n\t     The D F P method\n"},
    {kCoefficientHeader.c_str(), "\n\t    Coefficients of the function F(a,x) = %7.3g +\n"},
    {"%7.3gx(%u)+", " %7.3g x(%u) +"},
    {"%7.3g", " %7.3g"},
    {kIterationLine.c_str(), "\n\n\tSolution at iteration %u - al = %7.3g; dlt = %7.3g\n"},
    {kMatrixHeader.c_str(), "\n\tf0 = %8.3g; f1 = %8.3g.\n\nDirection matrix - H(%u,%u)\n"},
    {kPassBound.c_str(), "\n\t The iteration limit of %u is reached\n"},
    {kGradientHeader.c_str(), "\n\t    Gradient f(x) ="},
    {kAlyzmVector.c_str(), "\n\troutine alyzm: vector d[%u] ="},
    {"\n\tp/p alxm: d[%u]=", "\n\troutine alxm: d[%u] ="},
    {kRootsOfDegree.c_str(), "\n\tRoots of the polynomial of degree %u\n"},
    {"%8.3g", " %8.3g"},
    {kFactorTable.c_str(), "\n\tFactors of the polynomial - the array T\n"},
};

}  // namespace

const char* english_trace_format(const char* format) noexcept {
  for (const EnglishFormat& entry : kTable)
    if (std::strcmp(format, entry.russian) == 0) return entry.english;
  return format;
}

}  // namespace dfp::detail
