// Linked into fuzz targets and benchmarks: the services of the library they drive, for the
// whole run.
#include "tests/support/fresh_services.h"

namespace {

const kavox::FreshServices services;

} // namespace
