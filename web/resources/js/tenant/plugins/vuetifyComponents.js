// The component set of the web application, registered globally (a plugin for app.use).
import {
  VAlert, VApp, VAvatar, VBtn, VCard, VCardActions, VCardText, VCardTitle, VChip, VDialog,
  VDivider, VIcon, VList, VListItem, VMain, VProgressCircular, VProgressLinear, VSheet,
  VSpacer, VTab, VTabs, VTextField, VTextarea, VTooltip, VFadeTransition, VSlideYReverseTransition,
} from 'vuetify/components';

export const vuetifyComponents = {
  VAlert, VApp, VAvatar, VBtn, VCard, VCardActions, VCardText, VCardTitle, VChip, VDialog,
  VDivider, VIcon, VList, VListItem, VMain, VProgressCircular, VProgressLinear, VSheet,
  VSpacer, VTab, VTabs, VTextField, VTextarea, VTooltip, VFadeTransition, VSlideYReverseTransition,
};

export default {
  install(app) {
    for (const [name, component] of Object.entries(vuetifyComponents)) app.component(name, component);
  },
};
