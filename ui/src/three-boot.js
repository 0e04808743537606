// Hands the 3D libraries (ES modules) to the pet page's classic scripts as globals, then
// raises "three-ready". Module scripts run after every classic script, so the page's own
// script always starts before these globals exist. If any import fails, nothing here runs.
import * as THREE from 'three';
import { GLTFLoader } from './vendor/GLTFLoader.module.js';
import { RGBELoader } from './vendor/RGBELoader.module.js';
import { FBXLoader } from './vendor/FBXLoader.js';
import * as THREE_VRM from './vendor/three-vrm.module.min.js';
import * as THREE_VRM_ANIM from './vendor/three-vrm-animation.module.min.js';

window.THREE = THREE;
window.GLTFLoader = GLTFLoader;
window.RGBELoader = RGBELoader;
window.FBXLoader = FBXLoader;
window.THREE_VRM = THREE_VRM;
window.THREE_VRM_ANIM = THREE_VRM_ANIM;
window.__threeReady = true;
window.dispatchEvent(new Event('three-ready'));
