#ifndef FACIALEXPRESSIONDATA_H
#define FACIALEXPRESSIONDATA_H

#include "kdk.h"

#include <cstdint>
#include <map>
#include <string>

// Facial-expression detections of one reading, with their own name table.
class FacialExpressionData
{
public:
    FacialExpressionData();

    // Fills the values and the four face-action scalars from an engine state.
    void updateFromState(KavoStateHandle state);

    std::map<std::int32_t, std::string> expressionNames;
    std::map<std::int32_t, float> expressionValues;
    std::int32_t lowerFaceAction = 0;
    std::int32_t upperFaceAction = 0;
    float lowerFacePower = 0.0f;
    float upperFacePower = 0.0f;
};

#endif
