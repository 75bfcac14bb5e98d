/*
 * Brand settings of this edition, loaded before every other script.
 * The foundation script keeps them as IPTV.BRAND (with fall-backs when a
 * field is missing).
 *
 *   name     page title and the text of every .brand-name element
 *   service  service name in the bridge addresses "luna://<service>/get|log"
 *   lang     language of the very first start ("ar" or "en")
 *   mark     brand mark drawn into every .brand-mark element ("tavrin")
 *   store    false: Back on the first screen asks before leaving
 *   salt     17 printable ASCII characters used to scramble the saved
 *            sign-in in local storage. Changing it makes saved sign-ins of
 *            earlier builds unreadable (users then sign in once more).
 */
(function (G) {
  'use strict';
  G.IPTV_BRAND = {
    name: 'Tavrin IPTV',
    service: 'pc',
    lang: 'ar',
    mark: 'tavrin',
    store: false,
    salt: 'qomel-xyrb-haunde'
  };
}(this));
