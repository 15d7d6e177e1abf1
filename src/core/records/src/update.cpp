/*
 * Writes the offered update as one compact JSON object.
 */
#include "gridlune/core/records/update.hpp"

namespace gridlune::records {

std::string UpdateMetadata::to_json() const {
  Writer w;
  write(w, *this);
  return w.take();
}

} // namespace gridlune::records
