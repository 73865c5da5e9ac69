// Programs may include any library.
#include "ui/main_form.h"
