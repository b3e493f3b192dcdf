// The fixed names of link/ and protocol/ (the ports, the flows), as the texts the fronts list.
#pragma once

#include <QStringList>

#include <array>
#include <cstddef>

// A fixed list of names, such as the port selector's or the flow choices, as Qt texts.
template <std::size_t N> QStringList textsOf(const std::array<const char *, N> &names)
{
    QStringList texts;
    for (const char *name : names)
        texts << QLatin1String(name);
    return texts;
}
