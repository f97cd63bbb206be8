#include "logging.h"

Q_LOGGING_CATEGORY(lcService, "tav.server", QtWarningMsg)
