# The network's domain and every host derived from it: the one place a build names them.
set(TAVRIN_DOMAIN "tavrin.net" CACHE STRING "the network's registrable domain")
set(TAVRIN_SUPPORT_MAIL "support@${TAVRIN_DOMAIN}" CACHE STRING "support mailbox")

set(TAVRIN_ADMIN_PORTAL "https://admin.${TAVRIN_DOMAIN}")
set(TAVRIN_HOSPITAL_PORTAL "https://hospital.${TAVRIN_DOMAIN}")
set(TAVRIN_DOCTOR_PORTAL "https://doctor.${TAVRIN_DOMAIN}")
set(TAVRIN_PHARMACY_PORTAL "https://pharmacy.${TAVRIN_DOMAIN}")
set(TAVRIN_ESKA_HOSPITAL_PORTAL "https://eska-hospital.${TAVRIN_DOMAIN}")
set(TAVRIN_ESKA_DOCTOR_PORTAL "https://eska-doctor.${TAVRIN_DOMAIN}")
set(TAVRIN_DOCUMENT_HOST_A "store-a.${TAVRIN_DOMAIN}")
set(TAVRIN_DOCUMENT_HOST_B "store-b.${TAVRIN_DOMAIN}")
set(TAVRIN_ESKA_DOCUMENT_HOST "store-eska.${TAVRIN_DOMAIN}")
set(TAVRIN_SUPPORT_URL "mailto:${TAVRIN_SUPPORT_MAIL}")
set(TAVRIN_WEBSITE_URL "https://www.${TAVRIN_DOMAIN}/")
set(TAVRIN_UPDATE_BASE
    "https://${TAVRIN_ESKA_DOCUMENT_HOST}/storage/v1/object/public/desktop-releases")
# The minisign public key that signs releases (the second line of the .pub file). Release
# builds set it; the default is a placeholder that verifies nothing.
set(TAVRIN_UPDATER_PUBKEY "" CACHE STRING "minisign public key file, base64 of both lines")
