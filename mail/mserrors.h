// Exceptions of the mail library and the numbered error texts. They live
// with the socket layer, which raises most of them; the mail library uses
// them through this header.
#pragma once

#include "platform/net/neterrors.h"
