#pragma once

class QString;

namespace TavSend {

// Reports a failure to the engineer: one line on standard error, named after the tool.
void printError(const QString &line);

} // namespace TavSend
