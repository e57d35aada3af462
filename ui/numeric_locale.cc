#include "ui/numeric_locale.h"

#include <clocale>

namespace grd {

// Only the numeric category is reset; the other categories stay as the toolkit set them.
void KeepNumbersOnCLocale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace grd
