#pragma once

// Public records of the algorithm library shared with its callers: the detection
// boxes handed in per frame.

// Detector classes. END names the last valid class, not one past it.
typedef enum cnn_object_type_t : int {
    CNN_OBJECT_TYPE_BACKGROUND = 0,
    CNN_OBJECT_TYPE_BEGIN = 0,
    CNN_OBJECT_TYPE_HEAD = 1,
    CNN_OBJECT_TYPE_BODY = 2,
    CNN_OBJECT_TYPE_BABY_STROLLER = 3,
    CNN_OBJECT_TYPE_LUGGAGE = 4,
    CNN_OBJECT_TYPE_PACKAGE = 5,
    CNN_OBJECT_TYPE_WHEELCHAIR = 6,
    CNN_OBJECT_TYPE_END = 6
} cnn_object_type_t;

// One detection box of the network, edges in colour-image pixels.
typedef struct cnn_object_t {
    cnn_object_type_t type = CNN_OBJECT_TYPE_BACKGROUND;
    double confidence = 0.0;
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
} cnn_object_t;
