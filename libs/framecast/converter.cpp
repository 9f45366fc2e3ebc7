#include "converter.h"

Converter::Converter(QObject* parent)
    : QObject(parent)
{
}

Converter::~Converter() = default;
