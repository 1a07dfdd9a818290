#include "handlers/default_logo.hpp"

namespace mirvak {

// Written by tools/default-logo/draw_default_logo.py; change the drawing there.
const std::string_view DEFAULT_LOGO =
    "iVBORw0KGgoAAAANSUhEUgAAAFEAAABRCAYAAACqj0o2AAAAp0lEQVR42u3bUQqAIBBAQe/P3rlOkIRQ7q7zwC9B"
    "cAr7yTEkSZIkSZIkPRURV9cBsALkCYCfQm557TcfUwCz7fXNorP51bkMkL8tOnt6q3MQIUJ0JlZG7PqFhpgV8bQB"
    "EWJjRGciRIgQIUKECBEiRIgQIUKECBEiRIgQIUKECBEiRIgQIUKECBEiRIgQIUKE6EYVyGR79IcsSBfHWwFKkiRJ"
    "kiRJNbsBB0+kruAJdn8AAAAASUVORK5CYII=";

}  // namespace mirvak
