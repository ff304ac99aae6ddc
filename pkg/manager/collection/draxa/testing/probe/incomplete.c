/* A libdraxa.so that lacks all but one function of the interface, for the
   collector's handling of a library it cannot resolve in full. */
#include "platform/draxa/draxa.h"

draxaReturn_t draxaInitDevs(int32_t* count) {
  *count = 0;
  return 0;
}
