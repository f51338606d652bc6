/*
 * Throws the failed-query exception out of line, so the cast template needs only a call.
 */
#include "component/uvo/rtl/query_interface_cast.h"

namespace uvo::detail {

void throw_bad_query_interface(iid_t iid) {
  throw BadQueryInterfaceException(kQueryInterfaceCastFile, kQueryInterfaceCastLine, "Can't query interface", iid);
}

}  // namespace uvo::detail
