/*
 * Vertical list and grid widget (VList). Not built yet: this script only takes the shared
 * namespace so that the page loads all of its scripts.
 */
(function (G) {
  'use strict';
  var I = G.IPTV || (G.IPTV = {});
  void I;
}(this));
