#include "packagesource.h"

namespace TavSend {

double BuildingSource::fraction() const
{
    if (m_writer.atEnd())
        return 1.0;
    return m_writer.payloadSize() > 0
            ? double(m_writer.payloadConsumed()) / double(m_writer.payloadSize())
            : 0.0;
}

} // namespace TavSend
