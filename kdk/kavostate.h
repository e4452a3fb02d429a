// One reading of the headset's detections, as the state queries report it.
#ifndef KDK_KAVOSTATE_H
#define KDK_KAVOSTATE_H

namespace kdk {

struct KavoState {
    int blink = 0;
    int winkLeft = 0;
    int winkRight = 0;
    int lookLeft = 0;
    int lookRight = 0;
    int lookUp = 0;
    int lookDown = 0;
    float eyelidLeft = 0.0f;
    float eyelidRight = 0.0f;
    float eyeHorizontal = 0.0f;
    float eyeVertical = 0.0f;
    int lowerFace = 0;
    int upperFace = 0;
    float lowerFacePower = 0.0f;
    float upperFacePower = 0.0f;
    int action = 1; // NEUTRAL
    float actionPower = 0.0f;
};

} // namespace kdk

#endif
