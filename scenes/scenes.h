// Scenes and post-processing. Each scene draws a fixed sequence of passes and leaves its
// finished picture in fake_framebuffer; VHSPost shows it in the window.
#ifndef NIMBORA_SCENES_H
#define NIMBORA_SCENES_H

extern float kujalla_angle;   // the model's rotation, degrees; only KolmeDeeLogic writes it
extern int   beatmode;        // -1 or 1; the eye scene negates it on each note-65 trigger
extern int   room_texnum;     // 0..NUM_ROOMS-1, the eye scene's room image

void LeadMaskScene(void);     // scene 0
void CopScene(void);          // scene 1
void EyeScene(void);          // scene 2
void KolmeDeeScene(void);     // scene 3
void KolmeDeeLogic(float dt);
void RedCircleScene(void);    // scene 4
void VHSPost(void);           // last pass of every frame

#endif
