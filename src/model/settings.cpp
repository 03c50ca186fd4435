// Defaults of the installation-wide settings.
#include "model/settings.hpp"

namespace vl::model {

GlobalSettings default_global_settings() { return GlobalSettings{}; }

}  // namespace vl::model
